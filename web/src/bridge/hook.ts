// The fetch hook: every IPC request the page sends passes here first. Commands in the table
// are answered in the page; everything else goes on with the arguments it came with.
import { OUTCOME_HEADER, UPDATE_CHECK } from "./constants";
import type { Handler } from "./commands";
import { messageOf } from "./diagnostics";
import type { CommandArgs, Fetch } from "./types";

export interface HookDeps {
  /** The page's fetch as it was before the hook. */
  fetch: Fetch;
  handlers: Map<string, Handler>;
  /** Read at each request: the shell's client may settle its prefix after the bridge loads. */
  ipcPrefix: () => string;
  countCall: (cmd: string) => void;
  recordError: (cmd: string, msg: string) => void;
}

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input && typeof (input as Request).url === "string") return (input as Request).url;
  return String(input);
}

/** The text after the prefix up to "?", percent-decoded when it decodes. */
export function commandName(rest: string): string {
  const end = rest.indexOf("?");
  const encoded = end >= 0 ? rest.slice(0, end) : rest;
  try {
    return decodeURIComponent(encoded);
  } catch {
    return encoded;
  }
}

function parseArgs(init: RequestInit | undefined): unknown {
  if (!init || typeof init.body !== "string") return null;
  try {
    return JSON.parse(init.body);
  } catch {
    return null;
  }
}

function answer(status: number, outcome: "ok" | "error", value: unknown): Response {
  return new Response(JSON.stringify(value === undefined ? null : value), {
    status,
    headers: { "Content-Type": "application/json", [OUTCOME_HEADER]: outcome },
  });
}

export function createHook({ fetch, handlers, ipcPrefix, countCall, recordError }: HookDeps): Fetch {
  return async function hook(input, init) {
    const url = requestUrl(input);
    const prefix = ipcPrefix();
    if (url.indexOf(prefix) !== 0) return fetch(input, init);

    const cmd = commandName(url.slice(prefix.length));
    const args = parseArgs(init);
    if (cmd === UPDATE_CHECK) return answer(200, "ok", null);

    countCall(cmd);
    const handler = handlers.get(cmd);
    if (!handler) return fetch(input, init);

    // Outside the try: a handler that throws while reading its arguments rejects the request.
    const pending = handler(args as CommandArgs);
    try {
      return answer(200, "ok", await pending);
    } catch (error) {
      const message = messageOf(error);
      recordError(cmd, message);
      return answer(500, "error", message);
    }
  };
}
