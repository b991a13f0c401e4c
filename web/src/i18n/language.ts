// The language choice and the texts of one language, with nothing of i18next: start-up reads
// these first, so the chosen language's texts load while the rest of the interface starts.

export const LANGUAGES = ["zh-CN", "en-US"] as const;
export type Language = (typeof LANGUAGES)[number];

export const LOCALE_STORAGE_KEY = "pellorarouter.locale";

export type Texts = Record<string, unknown>;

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

// Each language is its own chunk: only the one shown is fetched and parsed at start.
const LOADERS: Record<Language, () => Promise<{ default: Texts }>> = {
  "en-US": () => import("./locales/en-US.json"),
  "zh-CN": () => import("./locales/zh-CN.json"),
};

const loading = new Map<Language, Promise<Texts>>();

/** The resource set of `language`, fetched once. */
export function loadTexts(language: Language): Promise<Texts> {
  let texts = loading.get(language);
  if (!texts) {
    texts = LOADERS[language]().then((module) => module.default);
    loading.set(language, texts);
  }
  return texts;
}
