import { describe, expect, it } from "vitest";
import { formatAmount, rememberedFigures } from "./format";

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

describe("remembered figures", () => {
  const at = new Date(2026, 11, 17, 9, 5).getTime();
  const texts = { language: "en-US", amount: "$7.00", time: "09:05", dated: "Dec 17, 09:05" };
  it.each([
    ["their texts, the same day", texts, at + 3_600_000, { amount: "$7.00", time: "09:05" }],
    ["their texts, a later day", texts, at + 2 * 86_400_000, { amount: "$7.00", time: "Dec 17, 09:05" }],
    ["texts of another language", { ...texts, language: "zh-CN" }, at, { amount: "$1.50", time: new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit" }).format(at) }],
    ["no texts", undefined, at, { amount: "$1.50", time: new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit" }).format(at) }],
  ])("shows %s", (_, made, now, expected) => {
    expect(rememberedFigures({ balance: 1.5, currency: "USD" }, at, made, "en-US", now)).toEqual(expected);
  });
});
