// The price list reduced to the best discount per model family.
import type { Bridge } from "./context";
import type { FamilyDiscountBlock, ModelDiscountSummary } from "../lib/discount";
import { firstPresent, jsonFetch, trimOneSlash } from "./http";

interface PriceEntry {
  discount_rate?: unknown;
  owned_by?: unknown;
}

// Snap binary noise (0.35 * 1000 = 349.99999999999994) before rounding halves up.
export function roundedPercent(rate: number): number {
  const tenths = Math.round(Number((rate * 1000).toPrecision(15)));
  return tenths / 10;
}

/** The first matching owner rule places a rate; an owner with none of them is ignored. */
function familyOf(owner: string): keyof ModelDiscountSummary | null {
  if (owner.indexOf("anthropic") >= 0) return "claude";
  if (owner.indexOf("openai") >= 0 || owner.indexOf("azure") >= 0) return "gpt";
  if (owner.indexOf("google") >= 0) return "gemini";
  return null;
}

export function familyDiscounts(models: unknown): ModelDiscountSummary {
  const rates: Record<keyof ModelDiscountSummary, number[]> = { claude: [], gpt: [], gemini: [] };
  const list: (PriceEntry | null)[] = Array.isArray(models) ? models : [];
  for (const entry of list) {
    if (!entry || typeof entry.discount_rate !== "number") continue;
    const family = familyOf(String(firstPresent(entry.owned_by, "")).toLowerCase());
    if (family) rates[family].push(entry.discount_rate);
  }
  const generatedAt = new Date().toISOString();
  const block = (familyRates: number[]): FamilyDiscountBlock =>
    familyRates.length === 0
      ? { latestPct: null, hasData: false, generatedAt }
      : { latestPct: roundedPercent(Math.min(...familyRates)), hasData: true, generatedAt };
  return { claude: block(rates.claude), gpt: block(rates.gpt), gemini: block(rates.gemini) };
}

/** The price list needs no credentials, so it works before sign-in. */
export async function getModelDiscounts(bridge: Bridge): Promise<ModelDiscountSummary> {
  const url = trimOneSlash(bridge.settings.site) + "/v1/models/pricing";
  const reply = (await jsonFetch(bridge.fetch, url, { method: "GET" })) as { models?: unknown };
  return familyDiscounts(reply.models);
}
