// Telemetry must never carry secrets or URL query strings, and no string may grow without bound.

export const DEFAULT_STRING_LIMIT = 32_000;
export const MESSAGE_LIMIT = 8_000;
export const DETAIL_LIMIT = 24_000;

const SECRET_KEY = /\bsk-[A-Za-z0-9._-]+/g;
const BEARER = /\bbearer\s+\S+/gi;
const URL_QUERY = /(https?:\/\/[^\s?#)"]*)[?#][^\s)"]*/g;
const HEX_SECRET = /\b[0-9a-f]{32,}\b/gi;
// Runs of the base64 and base64url alphabets; a secret among them mixes cases and digits.
const BASE64_RUN = /[A-Za-z0-9+/_-]{32,}={0,2}/g;
// Shorter known values are left alone: replacing them would mangle ordinary text.
const MIN_KNOWN_SECRET = 8;

export interface KnownSecrets {
  /** the session's API key */
  apiKey?: string | null;
  /** the session's sign-in token */
  authToken?: string | null;
}

let knownSecrets: () => KnownSecrets = () => ({});

/** Where the values to redact wherever they appear come from (the signed-in session). */
export function setKnownSecrets(source: () => KnownSecrets): void {
  knownSecrets = source;
}

function redactValue(text: string, value: string | null | undefined, replacement: string): string {
  return typeof value === "string" && value.length >= MIN_KNOWN_SECRET ? text.split(value).join(replacement) : text;
}

function looksRandom(run: string): boolean {
  // A path ("/Users/...") starts with a slash; a random secret rarely does.
  return /[A-Z]/.test(run) && /[a-z]/.test(run) && /\d/.test(run) && !run.startsWith("/");
}

export function sanitizeString(value: string, limit = DEFAULT_STRING_LIMIT): string {
  let known: KnownSecrets = {};
  try {
    known = knownSecrets();
  } catch {
    // redaction by pattern still applies
  }
  let text = value.replace(/\0/g, "");
  text = redactValue(text, known.apiKey, "[redacted-key]");
  text = redactValue(text, known.authToken, "[redacted-token]");
  return text
    .replace(SECRET_KEY, "[redacted-key]")
    .replace(BEARER, "Bearer [redacted-token]")
    .replace(URL_QUERY, "$1")
    .replace(HEX_SECRET, (run) => (/\d/.test(run) && /[a-f]/i.test(run) ? "[redacted-secret]" : run))
    .replace(BASE64_RUN, (run) => (looksRandom(run) ? "[redacted-secret]" : run))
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
