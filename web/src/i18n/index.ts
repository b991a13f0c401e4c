// Interface texts: two resource sets, the language choice at start, switching, persistence.

import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import enUS from "./locales/en-US.json";
import zhCN from "./locales/zh-CN.json";

export const LANGUAGES = ["zh-CN", "en-US"] as const;
export type Language = (typeof LANGUAGES)[number];

export const LOCALE_STORAGE_KEY = "pellorarouter.locale";

/** Exactly "zh-CN"/"en-US", or a tag starting with zh/en (any case); anything else: null. */
export function normalizeLanguage(tag: unknown): Language | null {
  if (typeof tag !== "string") return null;
  if (tag === "zh-CN" || tag === "en-US") return tag;
  const lower = tag.toLowerCase();
  if (lower.startsWith("zh")) return "zh-CN";
  if (lower.startsWith("en")) return "en-US";
  return null;
}

function readStored(): string | null {
  try {
    return window.localStorage.getItem(LOCALE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function writeStored(language: Language): void {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, language);
  } catch {
    // storage failures are never shown
  }
}

/** Stored choice, then the browser's languages, then its language, then English. */
export function chooseStartLanguage(
  stored: string | null = readStored(),
  preferred: readonly string[] = navigator.languages ?? [],
  browser: string | undefined = navigator.language,
): Language {
  for (const candidate of [stored, ...preferred, browser]) {
    const language = normalizeLanguage(candidate);
    if (language) return language;
  }
  return "en-US";
}

export const i18n = i18next.createInstance();

export async function initI18n(language: Language = chooseStartLanguage()): Promise<Language> {
  await i18n.use(initReactI18next).init({
    resources: { "en-US": { translation: enUS }, "zh-CN": { translation: zhCN } },
    lng: language,
    fallbackLng: "en-US",
    supportedLngs: [...LANGUAGES],
    interpolation: { escapeValue: false },
    returnNull: false,
  });
  document.documentElement.lang = language;
  i18n.on("languageChanged", (next) => {
    const normalized = normalizeLanguage(next) ?? "en-US";
    writeStored(normalized);
    document.documentElement.lang = normalized;
  });
  return language;
}

export function currentLanguage(): Language {
  return normalizeLanguage(i18n.language) ?? "en-US";
}

let switching = false;

/** Switches the language with a short cross-fade; a no-op while switching or when unchanged. */
export async function changeLanguage(language: Language): Promise<void> {
  if (switching || normalizeLanguage(i18n.language) === language) return;
  switching = true;
  try {
    await i18n.changeLanguage(language);
  } finally {
    switching = false;
  }
  const reduced =
    typeof window.matchMedia === "function" &&
    window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  if (reduced) return;
  const root = document.documentElement;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      root.classList.add("langSwapFade");
      window.setTimeout(() => root.classList.remove("langSwapFade"), 200);
    }),
  );
}

export interface LocalizedPair {
  zh?: string | null;
  en?: string | null;
}

/** Texts carried by data as {zh, en} pairs. */
export function localizedPair(pair: LocalizedPair | null | undefined, language = currentLanguage()): string {
  if (!pair) return "";
  const first = language.startsWith("zh") ? pair.zh : pair.en;
  return first || pair.en || pair.zh || "";
}

export type ExtraTexts = Record<Language, Record<string, string>>;

/**
 * Texts a feature needs beyond the shared resource sets, added under their own group so the
 * shared sets stay as they are. Registered again after every initialisation, which replaces
 * the resources.
 */
export function addTexts(group: string, texts: ExtraTexts): void {
  const register = () => {
    for (const language of LANGUAGES) {
      i18n.addResourceBundle(language, "translation", { [group]: texts[language] }, true, false);
    }
  };
  if (i18n.isInitialized) register();
  i18n.on("initialized", register);
}
