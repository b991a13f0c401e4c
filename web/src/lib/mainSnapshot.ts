// The main screen's first frame for the next start: the markup of the interface's own first
// render of that screen, remembered (sealed, by the host) together with what it was drawn
// from. A later start shows it before the interface runs only when it would be drawn from the
// same: the host's detection of every agent, the fast-mode state last answered, the page's
// stored state, the language and the version. The wallet figures change between starts, so they are slots filled from the
// remembered wallet; nothing else in it is filled in.
import { discountFigure, NO_DISCOUNT_TEXT } from "./discount";
import { formatAmount, rememberedFigures } from "./format";
import { readFastMode, readWallet, type RememberedWallet } from "./startState";

export interface MainSnapshot {
  html: string;
  /** What the markup was drawn from (see snapshotInputs). */
  inputs: string;
  /** The wallet's texts in the snapshot's language, with their own slots. */
  texts: { discount: string; fold: string; remembered: string };
}

/** The root's attribute value while it shows a snapshot. */
export const MAIN_SNAPSHOT = "main";

const SLOTS = {
  amount: "%larkspan-amount%",
  remembered: "%larkspan-remembered%",
  discount: "%larkspan-discount%",
} as const;
/** The slots inside the texts, as their templates are made with them. */
export const TEXT_SLOTS = { value: "%value%", off: "%off%", fold: "%fold%", time: "%time%" } as const;

const STYLE_ATTRIBUTE = "data-snapshot-style";
// Stored state that changes with every command or start and draws nothing.
const UNDRAWN_STORAGE = /^pellorarouter\.telemetry\./;

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(
      Object.keys(value)
        .sort()
        .map((key) => [key, canonical((value as Record<string, unknown>)[key])]),
    );
  }
  return value;
}

function storedState(storage: Storage | null): [string, string | null][] {
  const entries: [string, string | null][] = [];
  try {
    for (let index = 0; storage && index < storage.length; index++) {
      const key = storage.key(index);
      if (key && key.startsWith("pellorarouter.") && !UNDRAWN_STORAGE.test(key)) entries.push([key, storage.getItem(key)]);
    }
  } catch {
    // A storage that fails reads as empty, as everywhere else.
  }
  return entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

/** Everything the main screen's first render is drawn from, as one comparable text. */
export function snapshotInputs(served: unknown, context: { language: string; version: string; platform: string; storage: Storage | null }): string {
  const start = served !== null && typeof served === "object" ? (served as Record<string, unknown>) : {};
  const wallet = readWallet(start.wallet);
  return JSON.stringify({
    version: context.version,
    language: context.language,
    platform: context.platform,
    detections: canonical(start.detections ?? null),
    wallet: { balance: !!wallet?.balance, discounts: !!wallet?.discounts },
    fastMode: readFastMode(start.fastMode),
    storage: storedState(context.storage),
  });
}

/** The markup of `screen` (the interface's main screen, as just rendered) with its slots. */
export function captureSnapshot(screen: Element, inputs: string, texts: MainSnapshot["texts"]): MainSnapshot {
  const copy = screen.cloneNode(true) as Element;
  const slot = (selector: string, token: string) => {
    const element = copy.querySelector(selector);
    if (!element) return;
    // The element's own text, beside any (empty) decoration it holds.
    const text = [...element.childNodes].reverse().find((node) => node.nodeType === 3);
    if (text) text.textContent = token;
    else element.append(token);
  };
  slot('[data-testid="wallet-amount"]', SLOTS.amount);
  slot('[data-testid="wallet-remembered"]', SLOTS.remembered);
  slot('[data-testid="discount-chip"]', SLOTS.discount);
  // The page's policy drops style attributes in parsed markup: they travel as data and are
  // put back through the style object.
  for (const element of copy.querySelectorAll("[style]")) {
    element.setAttribute(STYLE_ATTRIBUTE, element.getAttribute("style") ?? "");
    element.removeAttribute("style");
  }
  return { html: copy.outerHTML, inputs, texts };
}

export function readSnapshot(value: unknown): MainSnapshot | null {
  if (value === null || typeof value !== "object") return null;
  const { html, inputs, texts } = value as Record<string, unknown>;
  if (typeof html !== "string" || typeof inputs !== "string" || texts === null || typeof texts !== "object") return null;
  const { discount, fold, remembered } = texts as Record<string, unknown>;
  if (typeof discount !== "string" || typeof fold !== "string" || typeof remembered !== "string") return null;
  return { html, inputs, texts: { discount, fold, remembered } };
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** The wallet's texts as the interface draws them from the remembered figures. */
export function walletTexts(snapshot: MainSnapshot, wallet: RememberedWallet | null, language: string): Record<keyof typeof SLOTS, string> {
  const figure = discountFigure(wallet?.discounts?.gpt);
  const value = figure
    ? snapshot.texts.fold.split(TEXT_SLOTS.off).join(String(figure.off)).split(TEXT_SLOTS.fold).join(figure.fold)
    : NO_DISCOUNT_TEXT;
  const shown = wallet ? rememberedFigures(wallet.balance, wallet.at, wallet.texts, language) : null;
  return {
    amount: shown ? shown.amount : formatAmount(null, null, language),
    remembered: shown ? snapshot.texts.remembered.split(TEXT_SLOTS.time).join(shown.time) : "",
    discount: snapshot.texts.discount.split(TEXT_SLOTS.value).join(value),
  };
}

/** Puts the snapshot, its slots filled, into the empty root; inert until the interface has its own. */
export function showSnapshot(root: HTMLElement, snapshot: MainSnapshot, wallet: RememberedWallet | null, language: string): void {
  let html = snapshot.html;
  const texts = walletTexts(snapshot, wallet, language);
  for (const name of Object.keys(SLOTS) as (keyof typeof SLOTS)[]) html = html.split(SLOTS[name]).join(escapeHtml(texts[name]));
  root.innerHTML = html;
  for (const element of root.querySelectorAll<HTMLElement>(`[${STYLE_ATTRIBUTE}]`)) {
    element.style.cssText = element.getAttribute(STYLE_ATTRIBUTE) ?? "";
    element.removeAttribute(STYLE_ATTRIBUTE);
  }
  root.ownerDocument.documentElement.lang = language;
}
