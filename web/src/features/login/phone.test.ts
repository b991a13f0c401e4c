import { describe } from "vitest";
import { isValidEmail, isValidPhone, normalizePhone } from "./phone";
import { eachGives } from "../../../test/cases";

describe("phone normalisation", () => {
  eachGives("%s with +%s → %s", normalizePhone, [
    ["+86 138-0000-0000", "86", "13800000000"],
    ["86 13800000000", "86", "13800000000"],
    ["0086 138 0000 0000", "86", "13800000000"],
    ["138 0000 0000", "86", "13800000000"],
    ["86", "86", "86"], // not longer than the prefix: kept
    ["1 (415) 555-0100", "1", "4155550100"],
    ["14155550100", "1", "4155550100"],
    ["001 415 555 0100", "1", "4155550100"],
    ["12345678901234567890", "44", "123456789012345"],
  ]);
});

describe("identifier validation", () => {
  eachGives("phone %s → %s", isValidPhone, [
    ["12345", false],
    ["123456", true],
    ["123456789012345", true],
    ["1234567890123456", false],
    ["12345a", false],
  ]);

  eachGives("email %s → %s", isValidEmail, [
    ["a@b.co", true],
    ["  user@example.com  ", true],
    ["user@example", false],
    ["user@.com", false],
    ["a b@c.d", false],
    ["a@@b.c", false],
    ["@b.c", false],
    ["a@b.", false],
  ]);
});
