import { describe, expect, it } from "vitest";
import { formatAmount } from "./format";

describe("amount format", () => {
  it.each([
    [1234.5, "USD", "en-US", "$1,234.50"],
    [0, "USD", "en-US", "$0.00"],
    [1234.5, "CNY", "zh-CN", "$1,234.50"],
    [12.345, "USD", "en-US", "$12.35"],
    [-3, "USD", "en-US", "$-3.00"],
    [5, "EUR", "en-US", "EUR 5.00"],
    [null, "USD", "en-US", "--"],
    [Number.NaN, "USD", "en-US", "--"],
  ])("%s %s in %s → %s", (balance, currency, language, expected) => {
    expect(formatAmount(balance as number | null, currency, language)).toBe(expected);
  });
});
