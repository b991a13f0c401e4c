import { describe, expect, it } from "vitest";
import { json, openPage, SITE } from "./harness";

type Entry = { discount_rate?: unknown; owned_by?: unknown } | null;
const pct = (value: number | null) => ({ latestPct: value, hasData: value !== null });

async function summarise(reply: unknown) {
  const page = openPage({ service: () => json(reply) });
  const summary = (await page.invoke("get_model_discounts", { options: { authToken: "t" } })) as any;
  return { summary, page };
}

describe("family discount reduction", () => {
  it.each<[string, Entry[] | undefined, { claude: number | null; gpt: number | null; gemini: number | null }]>([
    ["no models", [], { claude: null, gpt: null, gemini: null }],
    ["no models member", undefined, { claude: null, gpt: null, gemini: null }],
    ["the lowest rate wins", [{ discount_rate: 0.5, owned_by: "anthropic" }, { discount_rate: 0.3, owned_by: "Anthropic" }],
      { claude: 30, gpt: null, gemini: null }],
    ["owner rules in order",
      [{ discount_rate: 0.4, owned_by: "Azure-OpenAI" }, { discount_rate: 0.6, owned_by: "azure" },
        { discount_rate: 0.7, owned_by: "GOOGLE" }, { discount_rate: 0.1, owned_by: "DeepSeek" },
        { discount_rate: 0.2, owned_by: "anthropic-openai" }],
      { claude: 20, gpt: 40, gemini: 70 }],
    ["rates that are not numbers, missing owners and odd entries are skipped",
      [{ discount_rate: "0.4", owned_by: "openai" }, { owned_by: "openai" }, { discount_rate: null, owned_by: "openai" },
        { discount_rate: 0.2 }, null, { discount_rate: 0.9, owned_by: "openai" }],
      { claude: null, gpt: 90, gemini: null }],
    ["a free model", [{ discount_rate: 0, owned_by: "google" }], { claude: null, gpt: null, gemini: 0 }],
    ["binary noise does not move the rounding",
      [{ discount_rate: 0.35, owned_by: "openai" }, { discount_rate: 0.0005, owned_by: "google" },
        { discount_rate: 0.5005, owned_by: "anthropic" }],
      { claude: 50.1, gpt: 35, gemini: 0.1 }],
    ["one decimal", [{ discount_rate: 0.123, owned_by: "openai" }, { discount_rate: 0.00049, owned_by: "google" }],
      { claude: null, gpt: 12.3, gemini: 0 }],
  ])("%s", async (_name, models, expected) => {
    const { summary } = await summarise(models === undefined ? {} : { models });
    expect(Object.keys(summary).sort()).toEqual(["claude", "gemini", "gpt"]);
    for (const family of ["claude", "gpt", "gemini"] as const) {
      expect(summary[family]).toMatchObject(pct(expected[family]));
    }
    const stamps = new Set([summary.claude.generatedAt, summary.gpt.generatedAt, summary.gemini.generatedAt]);
    expect(stamps.size).toBe(1);
    expect([...stamps][0]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("fetches the price list from the site without credentials", async () => {
    const { page } = await summarise({ models: [] });
    const request = page.requests.find((r) => r.url.endsWith("/v1/models/pricing"))!;
    expect(request.url).toBe(SITE + "/v1/models/pricing");
    expect(request.headers.authorization).toBeUndefined();
  });

  it("fails on an empty price-list reply", async () => {
    const page = openPage({ service: () => new Response("", { status: 200 }) });
    await expect(page.invoke("get_model_discounts", { options: {} })).rejects.toMatch(/null/);
  });
});
