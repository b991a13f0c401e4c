import { describe, expect, it } from "vitest";
import { findInviteCode } from "./invite";

describe("invite code pick-up", () => {
  it.each([
    ["https://site.test/register?inviteCode=AB12CD", "AB12CD"],
    ["https://site.test/r?code=zz&ref=LARK_01", "LARK_01"],
    ["https://site.test/#/signup?Invite_Code=Q%2DW%2DE%2DR", "Q-W-E-R"],
    ["  X9Y8Z7  ", "X9Y8Z7"],
    ["Use my invite code: LARK2024 to join", "LARK2024"],
    ["邀请码：ABCD", "ABCD"],
    ["referral-code = abc_123", "abc_123"],
    ["abc", null],
    ["just some words here", null],
    ["x".repeat(501), null],
  ])("%s → %s", (text, expected) => {
    expect(findInviteCode(text)).toBe(expected);
  });
});
