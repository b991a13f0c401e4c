// The login screen drawn from its prerendered markup as soon as the page's body is parsed, so
// the first screen does not wait for the interface's script. The interface then adopts these
// elements as its own first render (see main.tsx), or replaces them in one commit.
import type { Language } from "../i18n/language";

/** Stands in for the program's version in the markup; the host's version replaces it. */
export const VERSION_TOKEN = "%larkspan-version%";
/** Set on the root to the language of the markup shown. */
export const PRERENDERED_ATTRIBUTE = "data-prerendered";

export type Prerendered = Partial<Record<Language, string>>;

export interface ShowContext {
  root: HTMLElement | null;
  language: Language;
  version: string;
  /** A stored session leads to the main screen: the login screen must not flash first. */
  sessionStored: boolean;
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** Whether the stored session text is one the bridge would restore: then start-up leads to
 * the main screen. */
export function holdsSession(text: string | null): boolean {
  if (!text) return false;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value);
  } catch {
    return false;
  }
}

/**
 * Shows the language's login screen in an empty root; the language shown, or null. It takes no
 * input until the interface has adopted it (the root is inert until then), so nothing typed
 * into the markup alone is lost.
 */
export function showPrerendered(screens: Prerendered, context: ShowContext): Language | null {
  const { root, language } = context;
  const markup = screens[language];
  if (!root || root.firstChild || context.sessionStored || !markup) return null;
  root.innerHTML = markup.split(VERSION_TOKEN).join(escapeHtml(context.version));
  root.setAttribute(PRERENDERED_ATTRIBUTE, language);
  root.setAttribute("inert", "");
  root.ownerDocument.documentElement.lang = language;
  return language;
}
