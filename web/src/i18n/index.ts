// Interface texts: two resource sets, the language choice at start, switching, persistence.

import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { LANGUAGES, LOCALE_STORAGE_KEY, chooseStartLanguage, loadTexts, normalizeLanguage, type Language } from "./language";

export { LANGUAGES, LOCALE_STORAGE_KEY, chooseStartLanguage, normalizeLanguage, type Language } from "./language";

const FALLBACK: Language = "en-US";

function writeStored(language: Language): void {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, language);
  } catch {
    // storage failures are never shown
  }
}

export const i18n = i18next.createInstance();

/** Adds a language's resource set, under any texts already registered for it. */
async function ensureTexts(language: Language): Promise<void> {
  const texts = await loadTexts(language);
  i18n.addResourceBundle(language, "translation", texts, true, false);
}

/**
 * Starts the texts in `language`. Only that language's resource set is needed for the first
 * screen; English, the fallback for a missing key, follows through `loadFallbackTexts`.
 */
export async function initI18n(language: Language = chooseStartLanguage()): Promise<Language> {
  const texts = await loadTexts(language);
  await i18n.use(initReactI18next).init({
    resources: { [language]: { translation: texts } },
    partialBundledLanguages: true,
    lng: language,
    fallbackLng: FALLBACK,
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

/** English, the fallback of a key missing in the current language; once the first screen shows. */
export function loadFallbackTexts(): Promise<void> {
  return ensureTexts(FALLBACK);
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
    await ensureTexts(language);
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
