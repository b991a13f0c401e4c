// JSON requests to the service with the page's own fetch, and the service's error rule.
import type { Fetch, JsonRecord } from "./types";

const JSON_HEADERS = { "Content-Type": "application/json" };

export function trimOneSlash(url: unknown): string {
  const text = String(url);
  return text.charAt(text.length - 1) === "/" ? text.slice(0, -1) : text;
}

export function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/** Resolves with the parsed body (or its text, or null when empty); fails on a non-2xx status. */
export async function jsonFetch(fetch: Fetch, url: string, init: RequestInit): Promise<unknown> {
  const response = await fetch(url, init);
  const text = await response.text();
  let body: unknown = null;
  if (text !== "") {
    try {
      body = JSON.parse(text);
    } catch {
      body = text;
    }
  }
  if (response.status < 200 || response.status > 299) {
    let message = "HTTP " + response.status;
    if (body !== null && typeof body === "object") {
      const reply = body as { message?: unknown; error?: { message?: unknown } };
      if (nonEmptyText(reply.message)) message = reply.message;
      else if (reply.error && nonEmptyText(reply.error.message)) message = reply.error.message;
    }
    throw new Error(message);
  }
  return body;
}

export function postJson(fetch: Fetch, url: string, body: unknown, headers?: Record<string, string>): Promise<unknown> {
  return jsonFetch(fetch, url, {
    method: "POST",
    headers: Object.assign({}, JSON_HEADERS, headers || {}),
    body: JSON.stringify(body),
  });
}

export function bearerHeaders(session: JsonRecord | null): Record<string, string> {
  const headers: Record<string, string> = Object.assign({}, JSON_HEADERS);
  if (session && session.authToken) headers.Authorization = "Bearer " + session.authToken;
  return headers;
}

/** The first argument that is neither undefined nor null, else null. */
export function firstPresent(...values: unknown[]): unknown {
  for (const value of values) {
    if (value !== undefined && value !== null) return value;
  }
  return null;
}

/** The page's site URL when it gave one, else the configured site; one trailing "/" dropped. */
export function siteBase(siteUrl: string | undefined, site: string): string {
  return trimOneSlash(siteUrl ? siteUrl : site);
}
