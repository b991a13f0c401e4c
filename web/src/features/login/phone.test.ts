import { describe, expect, it } from "vitest";
import { isValidEmail, isValidPhone, normalizePhone } from "./phone";

describe("phone normalisation", () => {
  it.each([
    ["+86 138-0000-0000", "86", "13800000000"],
    ["86 13800000000", "86", "13800000000"],
    ["0086 138 0000 0000", "86", "13800000000"],
    ["138 0000 0000", "86", "13800000000"],
    ["86", "86", "86"], // not longer than the prefix: kept
    ["1 (415) 555-0100", "1", "4155550100"],
    ["14155550100", "1", "4155550100"],
    ["001 415 555 0100", "1", "4155550100"],
    ["12345678901234567890", "44", "123456789012345"],
  ])("%s with +%s → %s", (input, dial, expected) => {
    expect(normalizePhone(input, dial)).toBe(expected);
  });
});

describe("identifier validation", () => {
  it.each([
    ["12345", false],
    ["123456", true],
    ["123456789012345", true],
    ["1234567890123456", false],
    ["12345a", false],
  ])("phone %s → %s", (phone, valid) => expect(isValidPhone(phone)).toBe(valid));

  it.each([
    ["a@b.co", true],
    ["  user@example.com  ", true],
    ["user@example", false],
    ["user@.com", false],
    ["a b@c.d", false],
    ["a@@b.c", false],
    ["@b.c", false],
    ["a@b.", false],
  ])("email %s → %s", (email, valid) => expect(isValidEmail(email)).toBe(valid));
});
