import { describe, expect, it } from "vitest";
import { sanitizeDeep, sanitizeString } from "./sanitize";

describe("sanitising", () => {
  it.each([
    ["key sk-ls-0123abcd.ef_gh-ij end", "key [redacted-key] end"],
    ["(sk-proj-XYZ)", "([redacted-key])"],
    ["task-sk-abc stays", "task-[redacted-key] stays"], // "-" ends a word, so the key still starts at a boundary
    ["ask-me anything", "ask-me anything"],
    ["Authorization: Bearer abc.def-123 next", "Authorization: Bearer [redacted-token] next"],
    ["bearer\tTOKEN", "Bearer [redacted-token]"],
    ["see https://a.test/p?x=1&y=2 now", "see https://a.test/p now"],
    ['"https://a.test/p#frag"', '"https://a.test/p"'],
    ["(http://a.test/?q=1)", "(http://a.test/)"],
    ["nul\u0000byte", "nulbyte"],
  ])("%j → %j", (input, expected) => {
    expect(sanitizeString(input)).toBe(expected);
  });

  it("cuts to the limit after redacting", () => {
    expect(sanitizeString("a".repeat(40), 10)).toBe("a".repeat(10));
  });

  it("reaches every string at any depth and leaves other values", () => {
    expect(sanitizeDeep({ a: ["Bearer x", { b: "sk-abc" }], n: 1, z: null, t: true })).toEqual({
      a: ["Bearer [redacted-token]", { b: "[redacted-key]" }],
      n: 1,
      z: null,
      t: true,
    });
  });
});
