// The one choke point for page commands. Every command goes through `invoke`, typed by the
// command list (commands.ts), so a mistyped name or argument fails at compile time, and there is
// one error policy.
import { i18n } from "../i18n";
import type { CheckedCommandName, CommandArgs, CommandName, CommandResult } from "./commands";


export const COMMAND_ERROR_EVENT = "pellorarouter:command-error";
export const SESSION_EXPIRED_EVENT = "pellorarouter:auth-session-expired";

/** Raised by the session-checked wrapper; callers sign the user out. */
export class AuthSessionExpiredError extends Error {
  constructor(message: string = i18n.t("errors.sessionExpired")) {
    super(message);
    this.name = "AuthSessionExpiredError";
  }
}

interface HostClient {
  invoke(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
}

function hostClient(): HostClient {
  const client = (window as unknown as { __LARKSPAN__?: HostClient }).__LARKSPAN__;
  if (!client) throw new Error("ipc: the Larkspan host client is not available");
  return client;
}

/** Sends one command to the bridge/host without any error policy. */
export function rawInvoke<C extends CommandName>(cmd: C, args?: CommandArgs<C>): Promise<CommandResult<C>> {
  return hostClient().invoke(cmd, args ?? {}) as Promise<CommandResult<C>>;
}

/** The failure text of a rejection: the string itself, an error's message, else its JSON. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

const UNAUTHORIZED =
  /HTTP 401|\b401\b|unauthorized|invalid_bearer_token|missing_auth_credential|invalid bearer token/i;

export function isUnauthorized(error: unknown): boolean {
  return UNAUTHORIZED.test(failureText(error));
}

const UNREPORTED_CODES = ["auth.callbackTimeout", "history.blockedApply", "history.blockedRestore"];
const TELEMETRY_COMMANDS: CommandName[] = ["get_telemetry_environment", "track_telemetry_event"];

function errorCode(error: unknown): string | undefined {
  const text = failureText(error).trim();
  if (!text.startsWith("{")) return undefined;
  try {
    const parsed = JSON.parse(text) as { code?: unknown };
    return typeof parsed.code === "string" ? parsed.code : undefined;
  } catch {
    return undefined;
  }
}

/** Plain wrapper: rethrows failures unchanged and reports them to telemetry. */
export async function invoke<C extends CommandName>(cmd: C, args?: CommandArgs<C>): Promise<CommandResult<C>> {
  try {
    return await rawInvoke(cmd, args);
  } catch (error) {
    const code = errorCode(error);
    const reported =
      !TELEMETRY_COMMANDS.includes(cmd) &&
      !isUnauthorized(error) &&
      !(code && UNREPORTED_CODES.includes(code));
    if (reported) {
      window.dispatchEvent(new CustomEvent(COMMAND_ERROR_EVENT, { detail: { command: cmd, error } }));
    }
    throw error;
  }
}

/** Session-checked wrapper for account commands: 401-class failures expire the session. */
export async function invokeChecked<C extends CheckedCommandName>(
  cmd: C,
  args?: CommandArgs<C>,
): Promise<CommandResult<C>> {
  try {
    return await invoke(cmd, args);
  } catch (error) {
    if (isUnauthorized(error)) {
      window.dispatchEvent(new CustomEvent(SESSION_EXPIRED_EVENT, { detail: cmd }));
      throw new AuthSessionExpiredError();
    }
    throw error;
  }
}
