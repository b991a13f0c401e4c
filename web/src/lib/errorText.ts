// The one rule that turns any failure into the text the user sees.
import { i18n } from "../i18n";
import { failureText } from "./invoke";

type Translate = (key: string, values?: Record<string, unknown>) => string;
type Exists = (key: string) => boolean;

const KEYWORD_RULES: Array<[RegExp, string]> = [
  [/invoke|ipc|__LARKSPAN__/i, "errors.ipc"],
  [/verification ?code|verify ?code/i, "errors.verificationCode"],
  [/401|unauthorized/i, "errors.unauthorized"],
  [/429|too many|rate ?limit/i, "errors.rateLimited"],
  [/timeout|timed out/i, "errors.timeout"],
  [/network|fetch|connection|dns/i, "errors.network"],
  [/denied|permission/i, "errors.permission"],
];

function hostErrorText(message: string, t: Translate, exists: Exists): string | null {
  if (!message.trimStart().startsWith("{")) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(message);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object") return null;
  const { code, params, fallbackMessage } = parsed as {
    code?: unknown;
    params?: unknown;
    fallbackMessage?: unknown;
  };
  if (typeof code !== "string") return null;
  const key = `hostError.${code}`;
  if (exists(key)) return t(key, params && typeof params === "object" ? (params as Record<string, unknown>) : {});
  if (typeof fallbackMessage === "string") return fallbackMessage;
  return null;
}

export function errorText(
  error: unknown,
  t: Translate = (key, values) => i18n.t(key, values),
  exists: Exists = (key) => i18n.exists(key),
): string {
  const message = failureText(error);
  const host = hostErrorText(message, t, exists);
  if (host !== null) return host;
  for (const [pattern, key] of KEYWORD_RULES) {
    if (pattern.test(message)) return t(key);
  }
  return message;
}
