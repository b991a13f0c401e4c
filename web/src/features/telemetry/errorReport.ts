// The properties of a "desktop.error_occurred" report: error type, code, texts within
// their limits, a fingerprint that ignores numbers and ids, and the network failure class.
import { DETAIL_LIMIT, MESSAGE_LIMIT, sanitizeString } from "./sanitize";

export type ErrorSource =
  | "window.error"
  | "unhandledrejection"
  | "host.command"
  | "native.panic"
  | "react.caught"
  | "react.uncaught"
  | "react.recoverable";

export interface ErrorContext {
  operation?: string | null;
  filename?: string | null;
  line?: number | null;
  column?: number | null;
  componentStack?: string | null;
  fatal?: boolean;
}

/** An error object's message, a string as it is, anything else as JSON; then sanitised. */
export function errorTextOf(value: unknown, limit: number): string {
  let text: string;
  if (value instanceof Error) text = value.message;
  else if (typeof value === "string") text = value;
  else {
    try {
      text = JSON.stringify(value) ?? String(value);
    } catch {
      text = String(value);
    }
  }
  return sanitizeString(text, limit);
}

const FINGERPRINT_INPUT_LIMIT = 1000;

export function fingerprint(source: string, errorType: string, message: string): string {
  const input = [source, errorType, message]
    .join(":")
    .replace(/\b[0-9a-f]{8,}\b/gi, "#")
    .replace(/\d+/g, "#")
    .slice(0, FINGERPRINT_INPUT_LIMIT);
  let hash = 2166136261;
  for (let i = 0; i < input.length; i++) {
    hash ^= input.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return "err_" + (hash >>> 0).toString(16);
}

const NETWORK_CLASSES: Array<[RegExp, string]> = [
  [/dns|name or service not known|failed to lookup address|nodename nor servname|enotfound/, "dns"],
  [/connect(ion)? timed out|connect timeout|etimedout/, "connect_timeout"],
  [/timed out|timeout/, "request_timeout"],
  [/tls|ssl|certificate|cert(ificate)? verify|unknown issuer/, "tls"],
  [/connection reset|econnreset|broken pipe/, "connection_reset"],
  [/connection refused|econnrefused/, "connection_refused"],
  [/proxy/, "proxy"],
  [/offline|network is unreachable|not connected to the internet|enetunreach/, "offline"],
  [/error sending request|failed to fetch|network request failed|request failed/, "request"],
];

export function classifyNetwork(text: string): {
  networkFailureType: string | null;
  networkHost: string | null;
  networkPath: string | null;
} {
  const within = text.slice(0, MESSAGE_LIMIT);
  const lower = within.toLowerCase();
  const match = NETWORK_CLASSES.find(([pattern]) => pattern.test(lower));
  let networkHost: string | null = null;
  let networkPath: string | null = null;
  // Paths are case-sensitive: take the URL from the text as written.
  const url = /https?:\/\/[^\s)"]+/i.exec(within);
  if (url) {
    try {
      const parsed = new URL(url[0]);
      networkHost = parsed.host;
      networkPath = parsed.pathname;
    } catch {
      // not a URL after all
    }
  }
  return { networkFailureType: match ? match[1] : null, networkHost, networkPath };
}

function parsedHostJson(value: unknown): Record<string, unknown> | null {
  if (typeof value !== "string" || !value.trimStart().startsWith("{")) return null;
  try {
    const parsed: unknown = JSON.parse(value);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

function typeName(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

export function errorProperties(source: ErrorSource, error: unknown, context: ErrorContext = {}) {
  const hostJson = parsedHostJson(error);
  const isError = error instanceof Error;
  const errorType = hostJson ? "HostCommandError" : isError ? error.name : typeName(error);

  let errorCode: string | null = null;
  if (hostJson) errorCode = typeof hostJson.code === "string" ? hostJson.code : null;
  else if (error && typeof error === "object") {
    const code = (error as { code?: unknown }).code;
    if (typeof code === "string" || typeof code === "number") errorCode = String(code);
  }

  const cause = isError && "cause" in error && error.cause !== undefined ? error.cause : undefined;
  let errorDetails: string | null = null;
  if (error instanceof AggregateError) {
    errorDetails = sanitizeString(
      JSON.stringify(error.errors.map((item) => errorTextOf(item, DETAIL_LIMIT))),
      DETAIL_LIMIT,
    );
  } else if (hostJson) {
    errorDetails = sanitizeString(error as string, DETAIL_LIMIT);
  }

  const message = errorTextOf(error, MESSAGE_LIMIT) || "Unknown runtime error";
  const stack = isError && typeof error.stack === "string" ? sanitizeString(error.stack, DETAIL_LIMIT) : "";
  return {
    source,
    operation: context.operation ?? null,
    errorType,
    errorCode,
    errorCause: cause !== undefined ? errorTextOf(cause, DETAIL_LIMIT) : null,
    errorDetails,
    message,
    stack,
    filename: context.filename ?? null,
    line: context.line ?? null,
    column: context.column ?? null,
    componentStack: context.componentStack ? sanitizeString(context.componentStack, DETAIL_LIMIT) : "",
    fatal: context.fatal ?? false,
    handled: source === "react.caught",
    errorFingerprint: fingerprint(source, errorType, message),
    ...classifyNetwork(message),
  };
}
