import { describe, expect, it } from "vitest";
import { isSuppressedKey } from "./windowChrome";

describe("suppressed keys", () => {
  it.each([
    [{ key: "F5" }, true],
    [{ key: "F3" }, true],
    [{ key: "r", ctrlKey: true }, true],
    [{ key: "R", metaKey: true }, true],
    [{ key: "p", ctrlKey: true }, true],
    [{ key: "j", ctrlKey: true }, true],
    [{ key: "c", ctrlKey: true }, false],
    [{ key: "v", ctrlKey: true }, false],
    [{ key: "r" }, false],
    [{ key: "F12" }, false],
  ])("%o → %s", (event, suppressed) => {
    expect(isSuppressedKey({ ctrlKey: false, metaKey: false, ...event })).toBe(suppressed);
  });
});
