import { beforeEach, describe, expect, it } from "vitest";
import { captureSnapshot, readSnapshot, showSnapshot, snapshotInputs, TEXT_SLOTS } from "./mainSnapshot";

const block = (latestPct: number | null) => ({ latestPct, hasData: latestPct !== null, generatedAt: "" });
const wallet = { balance: { balance: 1234.5, currency: "USD" }, discounts: { gpt: block(35), claude: block(30), gemini: block(null) }, at: Date.now() };
const texts = {
  discount: `Live discount: GPT ${TEXT_SLOTS.value}`,
  fold: `${TEXT_SLOTS.off}% off`,
  remembered: `Updated ${TEXT_SLOTS.time}`,
};

// A main screen as the interface draws it, with given wallet texts.
function drawn(amount: string, remembered: string, discount: string): string {
  return (
    `<div class="screen"><div class="main"><span data-testid="wallet-amount">${amount}</span>` +
    `<span data-testid="wallet-remembered">${remembered}</span>` +
    `<button data-testid="discount-chip"><span class="discountChip__pulse"></span>${discount}</button>` +
    `<li><div class="agentLogo" style="--logo-scale: 0.92;"><img alt=""></div><span title="/a/&quot;&lt;b&gt;">v1.2.3</span></li></div></div>`
  );
}

describe("the main screen's snapshot", () => {
  let root: HTMLElement;
  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div><div id="drawn"></div>';
    root = document.getElementById("root")!;
  });

  it("shows what the interface draws from the same figures, styles and all", () => {
    const source = document.getElementById("drawn")!;
    source.innerHTML = drawn("$1.00", "Updated 09:00", "Live discount: GPT 10% off");
    const snapshot = captureSnapshot(source.firstElementChild!, "inputs", texts);
    expect(snapshot.html).not.toContain("1.00");
    expect(snapshot.html).not.toMatch(/\sstyle=/);

    showSnapshot(root, readSnapshot(JSON.parse(JSON.stringify(snapshot)))!, wallet, "en-US");
    const time = new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit" }).format(wallet.at);
    source.innerHTML = drawn("$1,234.50", `Updated ${time}`, "Live discount: GPT 65% off");
    expect(root.innerHTML).toBe(source.innerHTML);
    expect(root.querySelector<HTMLElement>(".agentLogo")!.style.getPropertyValue("--logo-scale")).toBe("0.92");
  });

  it("puts the figures in as text, never as markup", () => {
    const source = document.getElementById("drawn")!;
    source.innerHTML = drawn("x", "y", "z");
    const snapshot = captureSnapshot(source.firstElementChild!, "inputs", { ...texts, remembered: `<img src=x onerror=alert(1)> ${TEXT_SLOTS.time}` });
    showSnapshot(root, snapshot, wallet, "en-US");
    expect(root.querySelector("img[src]")).toBeNull();
    expect(root.querySelector('[data-testid="wallet-remembered"]')!.textContent).toContain("<img src=x");
  });

  it.each([
    ["made in its language", "en-US", "$9.99", "Updated 07:07"],
    ["made in another language", "zh-CN", "$1,234.50", null],
  ])("fills in the figures' texts when they were %s", (_, madeIn, amount, remembered) => {
    const source = document.getElementById("drawn")!;
    source.innerHTML = drawn("x", "y", "z");
    const snapshot = captureSnapshot(source.firstElementChild!, "inputs", texts);
    const made = { language: madeIn, amount: "$9.99", time: "07:07", dated: "Jan 1, 07:07" };
    showSnapshot(root, snapshot, { ...wallet, texts: made }, "en-US");
    expect(root.querySelector('[data-testid="wallet-amount"]')!.textContent).toBe(amount);
    const shown = root.querySelector('[data-testid="wallet-remembered"]')!.textContent;
    expect(shown).toBe(remembered ?? `Updated ${new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit" }).format(wallet.at)}`);
  });

  it("puts made texts in as text too", () => {
    const source = document.getElementById("drawn")!;
    source.innerHTML = drawn("x", "y", "z");
    const snapshot = captureSnapshot(source.firstElementChild!, "inputs", texts);
    const made = { language: "en-US", amount: "<img src=x onerror=alert(1)>", time: "", dated: "" };
    showSnapshot(root, snapshot, { ...wallet, texts: made }, "en-US");
    expect(root.querySelector("img[src]")).toBeNull();
    expect(root.querySelector('[data-testid="wallet-amount"]')!.textContent).toBe(made.amount);
  });

  it.each([null, "text", { html: 1, inputs: "", texts }, { html: "", inputs: "", texts: { discount: "" } }])("reads nothing from %j", (value) => {
    expect(readSnapshot(value)).toBeNull();
  });
});

describe("snapshotInputs", () => {
  const context = (storage: Record<string, string>) => {
    const map = new Map(Object.entries(storage));
    const store = {
      get length() {
        return map.size;
      },
      key: (index: number) => [...map.keys()][index] ?? null,
      getItem: (key: string) => map.get(key) ?? null,
    } as unknown as Storage;
    return { language: "en-US", version: "0.2.39", platform: "Linux x86_64", storage: store };
  };
  const served = { detections: { "claude-cli": { cliInstalled: true, configExists: false } }, wallet };
  const base = snapshotInputs(served, context({ "pellorarouter.disconnectedAgents.v1": "[]" }));

  it.each([
    ["keys in another order", { detections: { "claude-cli": { configExists: false, cliInstalled: true } }, wallet }, {}],
    ["telemetry stored meanwhile", served, { "pellorarouter.telemetry.pending_events": "[1]" }],
    ["the session stored again", served, { "larkspan.desktop.session": "{}" }],
    ["newer wallet figures", { ...served, wallet: { ...wallet, balance: { balance: 2, currency: "USD" }, at: 5 } }, {}],
  ])("are the same with %s", (_, value, extra) => {
    expect(snapshotInputs(value, context({ "pellorarouter.disconnectedAgents.v1": "[]", ...extra }))).toBe(base);
  });

  it.each([
    ["an agent detected otherwise", { ...served, detections: { "claude-cli": { cliInstalled: false, configExists: false } } }, {}],
    ["a disconnect stored", served, { "pellorarouter.disconnectedAgents.v1": '["claude-cli"]' }],
    ["no balance remembered", { ...served, wallet: { ...wallet, balance: null } }, {}],
    ["the fast-mode switch remembered", { ...served, fastMode: { visible: true, serviceTier: "default" } }, {}],
  ])("differ with %s", (_, value, storage) => {
    expect(snapshotInputs(value, context({ "pellorarouter.disconnectedAgents.v1": "[]", ...storage }))).not.toBe(base);
  });
});
