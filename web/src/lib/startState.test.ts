import { describe, expect, it } from "vitest";
import { readDetection, readFastMode, readStartState, readWallet } from "./startState";

const SEAL = "lkp1:c2VhbGVk";
const session = (apiKey: unknown) => JSON.stringify({ authToken: "lkp1:x", apiKey, userId: 7 });
const block = { latestPct: 35, hasData: true, generatedAt: "2026-01-01T00:00:00.000Z" };
const discounts = { gpt: block, claude: block, gemini: { latestPct: null, hasData: false, generatedAt: "" } };

describe("readStartState", () => {
  const served = {
    apiKeySeal: SEAL,
    detections: { "claude-cli": { agentId: "claude-cli", cliInstalled: true, configuredForLarkspan: true } },
    wallet: { balance: { balance: 12.5, currency: "USD" }, discounts, at: 1700000000000 },
    fastMode: { visible: true, serviceTier: "priority" },
  };

  it("takes what belongs to the stored session", () => {
    const state = readStartState(served, session(SEAL));
    expect(state?.fastMode).toEqual({ visible: true, serviceTier: "priority" });
    expect(state?.detections["claude-cli"]).toEqual({ agentId: "claude-cli", cliInstalled: true, configuredForLarkspan: true });
    expect(state?.wallet).toEqual({ balance: { balance: 12.5, currency: "USD" }, discounts, at: 1700000000000 });
  });

  it.each([
    ["no stored session", served, null],
    ["a signed-out session", served, "null"],
    ["another session's key", served, session("lkp1:b3RoZXI=")],
    ["a session without a key", served, session(null)],
    ["broken stored text", served, "{"],
    ["nothing served", undefined, session(SEAL)],
    ["a served list", [served], session(SEAL)],
    ["no seal served", { ...served, apiKeySeal: 3 }, session(SEAL)],
  ])("takes nothing with %s", (_, value, stored) => {
    expect(readStartState(value, stored)).toBeNull();
  });
});

describe("what the host serves is checked before it is shown", () => {
  it("keeps only detection fields of their own type", () => {
    expect(
      readDetection("codex-cli", {
        agentId: "claude-cli",
        cliInstalled: "yes",
        configExists: true,
        cliVersion: 2,
        installPath: "<img src=x onerror=alert(1)>",
        evidence: ["found", 3],
        unreadableFiles: [],
        extra: { deep: true },
      }),
    ).toEqual({ agentId: "codex-cli", configExists: true, installPath: "<img src=x onerror=alert(1)>", evidence: ["found"] });
    expect(readDetection("codex-cli", "text")).toBeNull();
  });

  it.each([
    ["no time", { balance: { balance: 1, currency: "USD" } }],
    ["neither figure", { at: 1 }],
    ["a balance that is no number", { balance: { balance: "1", currency: "USD" }, at: 1 }],
    ["an infinite balance", { balance: { balance: Infinity, currency: "USD" }, at: 1 }],
    ["a currency that is no code", { balance: { balance: 1, currency: "<b>" }, at: 1 }],
    ["a family missing", { discounts: { gpt: block, claude: block }, at: 1 }],
    ["a percentage that is text", { discounts: { ...discounts, gpt: { ...block, latestPct: "35" } }, at: 1 }],
  ])("drops a wallet with %s", (_, wallet) => {
    expect(readWallet(wallet)).toBeNull();
  });

  const made = { language: "en-US", amount: "$1.00", time: "09:00", dated: "Dec 1, 09:00" };
  it.each([
    ["whole", made, made],
    ["a field missing", { ...made, dated: undefined }, undefined],
    ["a field that is no text", { ...made, amount: 1 }, undefined],
    ["a field too long for a figure", { ...made, amount: "x".repeat(65) }, undefined],
  ])("keeps the figures' texts only %s", (_, texts, kept) => {
    expect(readWallet({ balance: { balance: 1, currency: "USD" }, at: 1, texts })?.texts).toEqual(kept);
  });

  it.each([
    ["a visibility that is no flag", { visible: "true", serviceTier: "default" }],
    ["no tier", { visible: true }],
    ["a tier that is no plain word", { visible: true, serviceTier: "<b>fast</b>" }],
    ["a tier too long for one", { visible: true, serviceTier: "p".repeat(40) }],
    ["no object", "priority"],
  ])("drops a fast-mode state with %s", (_, value) => {
    expect(readFastMode(value)).toBeNull();
  });
});
