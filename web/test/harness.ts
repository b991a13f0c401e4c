// A fresh page per test: the host's injected settings and IPC client, a stub
// network that plays both the host (ap_native, refusals) and the service, and
// then the bridge as it is built, evaluated as the classic scripts they are.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { inject } from "vitest";

const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const clientSource = readFileSync(resolve(webRoot, "host-client/ipc-client.js"), "utf8");
const shimSource = inject("bridgeSource");

export const SITE = "https://site.test";
export const API = "https://api.test";
export const SETTINGS = { siteUrl: SITE, apiBaseUrl: API, version: "9.9.9", key: "run-key" };
export const SESSION_KEY = "larkspan.desktop.session";

export interface SeenRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

/** What the stub host does with one ap_native call: return a result or throw a message. */
export type NativeStub = (op: string, payload: unknown) => unknown;
/** What the stub service answers; undefined means 404. */
export type ServiceStub = (request: SeenRequest) => Response | Promise<Response> | undefined;

export interface PageOptions {
  url?: string;
  settings?: Record<string, unknown> | null;
  storage?: Record<string, string>;
  native?: NativeStub;
  service?: ServiceStub;
  withShim?: boolean;
}

export interface Page {
  window: any;
  /** Every request that left the page, IPC and service alike, in order. */
  requests: SeenRequest[];
  nativeCalls: { op: string; payload: unknown }[];
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
  stored(): string | null;
  storedRecord(): any;
}

export function json(value: unknown, status = 200): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
}

function ipcAnswer(outcome: "ok" | "error", value: unknown): Response {
  return new Response(JSON.stringify(value), {
    status: 200,
    headers: { "Content-Type": "application/json", "X-Larkspan-Outcome": outcome },
  });
}

/** Protection that a test can recognise: "lkp1:" + reversed text. */
export const sealed = (value: string) => "lkp1:" + [...value].reverse().join("");

export function defaultNative(op: string, payload: any): unknown {
  if (op === "protect_secret") return { protected: sealed(payload.value) };
  if (op === "unprotect_secret") {
    if (!payload.value.startsWith("lkp1:")) throw "bad protected text";
    return { value: [...payload.value.slice(5)].reverse().join("") };
  }
  return null;
}

export function openPage(options: PageOptions = {}): Page {
  const dom = new JSDOM("<!doctype html><html><head><title>page</title></head><body></body></html>", {
    url: options.url ?? "http://larkspan.localhost/index.html",
    runScripts: "outside-only",
  });
  const window = dom.window as any;
  window.Response = Response;
  window.Headers = Headers;
  window.Request = Request;

  for (const [key, value] of Object.entries(options.storage ?? {})) window.localStorage.setItem(key, value);

  const requests: SeenRequest[] = [];
  const nativeCalls: { op: string; payload: unknown }[] = [];
  const nativeStub = options.native ?? defaultNative;
  const service = options.service ?? (() => undefined);

  const stubFetch = async (input: any, init?: any): Promise<Response> => {
    const url = typeof input === "string" ? input : input.url;
    const headers: Record<string, string> = {};
    new Headers(init?.headers ?? {}).forEach((value, key) => (headers[key] = value));
    const seen: SeenRequest = { url, method: init?.method ?? "GET", headers, body: init?.body };
    requests.push(seen);

    const prefix = window.__LARKSPAN__?.ipcPrefix ?? "http://larkspan.localhost/ipc/";
    if (url.startsWith(prefix)) {
      const encoded = url.slice(prefix.length);
      let name = encoded;
      try {
        name = decodeURIComponent(encoded);
      } catch {
        // The host refuses such a name as unknown, undecoded.
      }
      if (name.startsWith("plugin:")) return ipcAnswer("error", `Command ${name} not allowed by ACL`);
      if (name !== "ap_native") return ipcAnswer("error", `Command ${name} not found`);
      const args = JSON.parse(seen.body as string);
      nativeCalls.push({ op: args.op, payload: args.payload });
      try {
        return ipcAnswer("ok", (await nativeStub(args.op, args.payload)) ?? null);
      } catch (message) {
        return ipcAnswer("error", message);
      }
    }
    return (await service(seen)) ?? new Response("not found", { status: 404 });
  };

  if (options.settings !== null) {
    window.__LARKSPAN_SETTINGS__ = options.settings ?? SETTINGS;
  }
  window.eval(clientSource);
  window.fetch = stubFetch;
  if (options.withShim !== false) window.eval(shimSource);

  return {
    window,
    requests,
    nativeCalls,
    invoke: (cmd, args, opts) => window.__LARKSPAN__.invoke(cmd, args, opts),
    stored: () => window.localStorage.getItem(SESSION_KEY),
    storedRecord: () => JSON.parse(window.localStorage.getItem(SESSION_KEY) ?? "null"),
  };
}

/** Lets fire-and-forget work (telemetry posts) finish. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** A stored, protected session as the bridge itself writes it. */
export function storedSession(fields: Record<string, unknown> = {}): Record<string, string> {
  const record: Record<string, unknown> = {
    siteUrl: SITE,
    authToken: "tok-1",
    apiKey: "sk-1",
    userId: 7,
    username: "alice",
    ...fields,
  };
  for (const key of ["authToken", "apiKey"]) {
    if (typeof record[key] === "string") record[key] = sealed(record[key] as string);
  }
  return { [SESSION_KEY]: JSON.stringify(record) };
}
