import { describe, expect, it } from "vitest";
import { debugFlag } from "./useRemoteChecks";

describe("debug-console flag", () => {
  it.each([
    [{ desktop_debug_panel: true }, true],
    [{ desktopDebugPanel: true }, true],
    [{ desktop_debug_panel: { enabled: true } }, true],
    [{ desktop_debug_panel: { visible: true } }, true],
    [{ desktop_debug_panel: { enabled: "true" } }, false],
    [{ desktop_debug_panel: "yes" }, false],
    [{ desktop_debug_panel: false, desktopDebugPanel: true }, false],
    [null, false],
    [[], false],
  ])("%j → %s", (document, on) => {
    expect(debugFlag(document)).toBe(on);
  });
});
