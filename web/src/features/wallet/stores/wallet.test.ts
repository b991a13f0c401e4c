import { afterEach, describe, expect, it, vi } from "vitest";
import type { ModelDiscountSummary } from "../../../lib/discount";

const block = (latestPct: number | null) => ({ latestPct, hasData: latestPct !== null, generatedAt: "" });
const REMEMBERED: ModelDiscountSummary = { claude: block(40), gpt: block(35), gemini: block(null) };
const ANSWERED: ModelDiscountSummary = { claude: block(50), gpt: block(45), gemini: block(20) };

/** The wallet store of a page started with (or without) remembered figures, its commands
 * answered by `discounts`. */
async function startPage(remembered: boolean, discounts: () => unknown) {
  vi.resetModules();
  localStorage.setItem("larkspan.desktop.session", JSON.stringify({ authToken: "t", apiKey: "sealed-key" }));
  window.__LARKSPAN_START__ = remembered
    ? { apiKeySeal: "sealed-key", detections: {}, wallet: { balance: { balance: 25, currency: "USD" }, discounts: REMEMBERED, at: 1 } }
    : undefined;
  const host = {
    invoke: vi.fn(async (cmd: string) => {
      if (cmd === "get_model_discounts") return discounts();
      return null;
    }),
  };
  (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = host;
  const { setSession } = await import("../../../lib/shell");
  const wallet = await import("./wallet");
  setSession({ authToken: "t", apiKey: "k" });
  return { wallet, host };
}

afterEach(() => {
  localStorage.clear();
  window.__LARKSPAN_START__ = undefined;
});

describe("remembered discounts", () => {
  it.each([
    ["a failed answer keeps the remembered figures, dated", true, () => Promise.reject("HTTP 502"), REMEMBERED],
    ["an answer replaces them", true, () => ANSWERED, ANSWERED],
    ["without remembered figures a failure shows none", false, () => Promise.reject("HTTP 502"), null],
  ])("%s", async (_label, remembered, discounts, expected) => {
    const { wallet } = await startPage(remembered, discounts);
    expect(wallet.walletStore.get().discounts).toEqual(remembered ? REMEMBERED : null);
    await wallet.loadDiscounts();
    expect(wallet.walletStore.get().discounts).toEqual(expected);
  });
});
