// The country-code list: the service's entries merged with the built-in ones, labels
// in both languages, and the menu order (a pinned group, then the rest by label).
import { COUNTRY_CODES, type Country } from "../../lib/countryCodes";

export type { Country };

// The bridge answers the same list; the built-in copy stands in when it cannot be asked.
export const BUILT_IN_COUNTRIES: readonly Country[] = COUNTRY_CODES;

export function defaultCountry(language: string): Country {
  return language.startsWith("en")
    ? { country: "United States", code: "1" }
    : { country: "Mainland, China", code: "86" };
}

export function countryKey(entry: Country): string {
  return JSON.stringify([entry.code, entry.country]);
}

export function parseCountryKey(key: string): Country | null {
  try {
    const parsed: unknown = JSON.parse(key);
    if (Array.isArray(parsed) && typeof parsed[0] === "string" && typeof parsed[1] === "string") {
      return { code: parsed[0], country: parsed[1] };
    }
  } catch {
    // unreadable key: the caller falls back to the default country
  }
  return null;
}

function clean(entry: unknown): Country | null {
  if (!entry || typeof entry !== "object") return null;
  const { country, code } = entry as { country?: unknown; code?: unknown };
  const name = typeof country === "string" ? country.trim() : "";
  const digits = (typeof code === "string" || typeof code === "number" ? String(code) : "")
    .replace(/\D/g, "")
    .slice(0, 4);
  return name && digits ? { country: name, code: digits } : null;
}

/** The reply's entries, then the built-in list; cleaned and without repeats. */
export function mergeCountries(reply: unknown): Country[] {
  const fromReply = Array.isArray(reply) ? reply : [];
  const seen = new Set<string>();
  const merged: Country[] = [];
  for (const raw of [...fromReply, ...BUILT_IN_COUNTRIES]) {
    const entry = clean(raw);
    if (!entry) continue;
    const key = countryKey(entry);
    if (seen.has(key)) continue;
    seen.add(key);
    merged.push(entry);
  }
  return merged;
}

export function selectDefault(list: Country[], fallback: Country): Country {
  return (
    list.find((entry) => entry.code === fallback.code && entry.country === fallback.country) ??
    list.find((entry) => entry.code === fallback.code) ??
    list[0] ??
    fallback
  );
}

const EN_LABELS: Record<string, string> = {
  "Mainland, China": "China",
  "Hong Kong, China": "Hong Kong SAR",
  "Macau, China": "Macao SAR",
  "Macao, China": "Macao SAR",
};

const ZH_LABELS: Record<string, string> = {
  "Mainland, China": "中国大陆",
  "United States": "美国",
  "Hong Kong, China": "中国香港",
  "Macau, China": "中国澳门",
  "Macao, China": "中国澳门",
  "Taiwan, China": "中国台湾",
  Canada: "加拿大",
  Japan: "日本",
  Singapore: "新加坡",
  "United Kingdom": "英国",
  Australia: "澳大利亚",
  Germany: "德国",
  France: "法国",
  Italy: "意大利",
  Spain: "西班牙",
  Korea: "韩国",
  "South Korea": "韩国",
  Thailand: "泰国",
  Malaysia: "马来西亚",
  Indonesia: "印度尼西亚",
  Philippines: "菲律宾",
  Vietnam: "越南",
  India: "印度",
  Brazil: "巴西",
  Mexico: "墨西哥",
  Russia: "俄罗斯",
};

export function countryLabel(name: string, language: string): string {
  const table = language.startsWith("zh") ? ZH_LABELS : EN_LABELS;
  return table[name] ?? name;
}

const PINNED = ["Mainland, China", "Hong Kong, China", "Macao, China", "Macau, China", "Taiwan, China", "United States"];

export interface MenuItem {
  entry: Country;
  key: string;
  label: string;
}

/** Menu groups: pinned (fixed order), then the rest sorted by label in the language's collation. */
export function countryMenu(list: Country[], selectedKey: string, language: string) {
  const byShown = new Map<string, MenuItem>();
  for (const entry of list) {
    const item = { entry, key: countryKey(entry), label: countryLabel(entry.country, language) };
    const shownAs = `${entry.code}|${item.label}`;
    const existing = byShown.get(shownAs);
    if (!existing || item.key === selectedKey) byShown.set(shownAs, item);
  }
  const items = [...byShown.values()];
  const pinned: MenuItem[] = [];
  for (const name of PINNED) {
    const item = items.find((candidate) => candidate.entry.country === name && !pinned.includes(candidate));
    if (item) pinned.push(item);
  }
  const collator = new Intl.Collator(language.startsWith("zh") ? "zh-Hans-CN" : "en");
  const others = items
    .filter((item) => !pinned.includes(item))
    .sort((a, b) => collator.compare(a.label, b.label));
  return { pinned, others };
}
