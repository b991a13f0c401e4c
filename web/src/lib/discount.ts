// Display rule for the live-discount chip. The bridge reduces the price list
// to one block per model family; this turns a block into the two values that
// fill the `explore.foldValue` resource, or null where the chip shows "--".

export interface FamilyDiscountBlock {
  latestPct: number | null;
  hasData: boolean;
  generatedAt: string;
}

export interface ModelDiscountSummary {
  claude: FamilyDiscountBlock;
  gpt: FamilyDiscountBlock;
  gemini: FamilyDiscountBlock;
}

export interface DiscountFigure {
  /** Price in tenths of the list price: "3" or "3.5" (Chinese 折). */
  fold: string;
  /** Percentage off the list price, a whole number. */
  off: number;
}

export const NO_DISCOUNT_TEXT = "--";

export function discountFigure(block: FamilyDiscountBlock | null | undefined): DiscountFigure | null {
  if (!block || !block.hasData) return null;
  const pct = block.latestPct;
  if (typeof pct !== "number" || !Number.isFinite(pct)) return null;
  const fold = pct / 10;
  if (!(fold > 0)) return null;
  // latestPct carries one decimal, so rounding it to a whole number is rounding
  // fold to one decimal without binary noise (fold 1.25 must read 1.3).
  const foldText = Number.isInteger(fold) ? String(fold) : (Math.round(pct) / 10).toFixed(1);
  return { fold: foldText, off: Math.round(100 - fold * 10) };
}
