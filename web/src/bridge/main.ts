// Command bridge. Runs before the interface bundle: it hooks fetch, answers most IPC commands
// inside the page (session, service calls, constants) and forwards the privileged ones to the
// host's single command, ap_native. Built into the classic script /shim.js.
import { createCommands } from "./commands";
import { PRODUCT_NAME, readSettings } from "./constants";
import { countCall, recordError } from "./diagnostics";
import { createHook } from "./hook";
import { createNative, ipcPrefix } from "./native";
import { createSessionStore } from "./sessionStore";
import type { BridgeGlobals } from "./types";

const page = window as Window & typeof globalThis & BridgeGlobals;

const settings = readSettings(page.__LARKSPAN_SETTINGS__);
// Our own traffic must never re-enter the hook.
const rawFetch = page.fetch.bind(page);
page.__shimCalls = {};

const native = createNative(page);
const logError = (cmd: string, msg: string) => recordError(page, cmd, msg);
const sessions = createSessionStore({ storage: () => page.localStorage, native, recordError: logError });
const bridge = { settings, fetch: rawFetch, native, sessions };

page.fetch = createHook({
  fetch: rawFetch,
  handlers: createCommands(bridge, { userAgent: () => page.navigator.userAgent }),
  ipcPrefix: () => ipcPrefix(page),
  countCall: (cmd) => countCall(page, cmd),
  recordError: logError,
});

document.title = PRODUCT_NAME;
