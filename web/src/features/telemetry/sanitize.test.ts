import { describe, expect, it } from "vitest";
import { sanitizeDeep, sanitizeString } from "./sanitize";
import { eachGives } from "../../../test/cases";

describe("sanitising", () => {
  eachGives("%j → %j", (input: string) => sanitizeString(input), [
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
    ["sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 end", "sha [redacted-secret] end"],
    ["token=eyJhbGciOiJIUzI1NiJ9Qx7Lm2Zp9Rt4Wv8Ys1Ab3Cd5Ef", "token=[redacted-secret]"],
    ["b64 q83vEjRWeJq8+/3o9K0LmZ4aBcDeFgH1iJ2kL3mN4o== end", "b64 [redacted-secret] end"],
    // ids, paths and words of the same alphabet stay
    ["evt_0b7c2f5e-1d2a-4c3b-9e8f-7a6b5c4d3e2f", "evt_0b7c2f5e-1d2a-4c3b-9e8f-7a6b5c4d3e2f"],
    ["/Users/Alice/Library/Application2/Codex/Resources", "/Users/Alice/Library/Application2/Codex/Resources"],
    ["desktop.agent_model_update_exposed_for_the_codex_cli", "desktop.agent_model_update_exposed_for_the_codex_cli"],
    ["deadbeef", "deadbeef"],
  ]);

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
