// The shapes the bridge reads and writes: what the host injects, what the page sends, what
// is stored. Everything arrives as JSON from outside, so fields are optional and loosely typed.
import type { NativeOperation } from "./nativeOperations";

export type JsonRecord = Record<string, unknown>;

/** The host's settings, injected before any page script. */
export interface InjectedSettings {
  siteUrl?: unknown;
  apiBaseUrl?: unknown;
  version?: unknown;
}

/** The shell's page-side client (host-client/ipc-client.js). */
export interface ShellClient {
  invoke?: (cmd: string, args?: unknown) => Promise<unknown>;
  ipcPrefix?: unknown;
}

export interface ErrorEntry {
  cmd: string;
  msg: string;
}

/** The page's globals the bridge reads and the diagnostics it keeps there. */
export interface BridgeGlobals {
  __LARKSPAN_SETTINGS__?: InjectedSettings;
  __LARKSPAN__?: ShellClient;
  __shimCalls: Record<string, number>;
  __shimErrors?: ErrorEntry[];
}

export type Fetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

/** `ap_native` with an operation and its payload; resolves with the host's result. */
export type Native = (op: NativeOperation, payload?: unknown) => Promise<unknown>;

/** The options object of account commands, plus each command's own fields. */
export interface CommandOptions {
  siteUrl?: string;
  authToken?: string;
  apiKey?: string;
  orgId?: string;
  productId?: unknown;
  serviceTier?: string;
  apiBaseUrl?: string;
  loginMethod?: string;
  identifier?: string;
  email?: string;
  countryCode?: string;
  verifyCode?: string;
  registerLanguage?: string;
}

/**
 * The arguments object the page sends. `options` is typed as present because a handler that
 * reads it from arguments without one is meant to throw while starting: that rejects the
 * command itself rather than producing an error answer.
 */
export interface CommandArgs {
  options: CommandOptions;
  account?: unknown;
  siteUrl?: string;
  agentId?: string;
  currentApiKey?: string;
  /** The session's key, for the host to hide in what an agent prints. */
  apiKey?: string;
  path?: string;
  url?: string;
  payload?: unknown;
  /** What the next start shows first; the host checks it. */
  agents?: unknown;
  wallet?: unknown;
  fastMode?: unknown;
  screen?: unknown;
}

/** The signed-in account as the bridge creates it; the interface adds fields of its own. */
export interface LoginSession extends JsonRecord {
  siteUrl: string;
  authToken: unknown;
  apiKey: unknown;
  userId: unknown;
  username: unknown;
  keyId: null;
  billingMode: string;
  role: unknown;
  modelApiBaseUrl: string;
}
