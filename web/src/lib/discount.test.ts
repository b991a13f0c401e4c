import { describe, expect, it } from "vitest";
import { discountFigure, type FamilyDiscountBlock } from "./discount";

const block = (latestPct: number | null, hasData = latestPct !== null): FamilyDiscountBlock => ({
  latestPct,
  hasData,
  generatedAt: "2025-01-01T00:00:00.000Z",
});

describe("discount figure", () => {
  it.each<[string, FamilyDiscountBlock | null, { fold: string; off: number } | null]>([
    ["a half fold", block(35), { fold: "3.5", off: 65 }],
    ["a whole fold, without a decimal", block(30), { fold: "3", off: 70 }],
    ["two decimals of fold round to one", block(12.3), { fold: "1.2", off: 88 }],
    ["a fold half rounds up", block(12.5), { fold: "1.3", off: 88 }],
    ["a fold that rounds to a whole keeps one decimal", block(19.6), { fold: "2.0", off: 80 }],
    ["the smallest figure", block(0.1), { fold: "0.0", off: 100 }],
    ["a free model", block(0), null],
    ["no data", block(null), null],
    ["a figure without hasData", block(35, false), null],
    ["a figure that is not finite", block(Number.NaN, true), null],
    ["no block", null, null],
  ])("%s", (_name, input, expected) => {
    expect(discountFigure(input)).toEqual(expected);
  });
});
