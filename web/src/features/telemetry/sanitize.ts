// Telemetry must never carry secrets or URL query strings, and no string may grow without bound.

export const DEFAULT_STRING_LIMIT = 32_000;
export const MESSAGE_LIMIT = 8_000;
export const DETAIL_LIMIT = 24_000;

const SECRET_KEY = /\bsk-[A-Za-z0-9._-]+/g;
const BEARER = /\bbearer\s+\S+/gi;
const URL_QUERY = /(https?:\/\/[^\s?#)"]*)[?#][^\s)"]*/g;

export function sanitizeString(value: string, limit = DEFAULT_STRING_LIMIT): string {
  return value
    .replace(/\0/g, "")
    .replace(SECRET_KEY, "[redacted-key]")
    .replace(BEARER, "Bearer [redacted-token]")
    .replace(URL_QUERY, "$1")
    .slice(0, limit);
}

/** Sanitises every string at any depth of objects and arrays. */
export function sanitizeDeep<T>(value: T, limit = DEFAULT_STRING_LIMIT): T {
  if (typeof value === "string") return sanitizeString(value, limit) as T;
  if (Array.isArray(value)) return value.map((item) => sanitizeDeep(item, limit)) as T;
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) out[key] = sanitizeDeep(item, limit);
    return out as T;
  }
  return value;
}
