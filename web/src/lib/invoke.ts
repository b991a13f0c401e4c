// The one choke point for page commands. Every command goes through `invoke`, so a mistyped
// command name fails at compile time and there is one error policy.
import { i18n } from "../i18n";

export type CommandName =
  // session and sign-in
  | "load_login_session"
  | "save_login_session"
  | "clear_login_session"
  | "fetch_country_codes"
  | "send_verification_code"
  | "login_with_verification_code"
  | "login_with_password"
  | "login_with_pellora_router"
  // account, billing and catalogue
  | "get_user_profile"
  | "get_wallet_balance"
  | "get_free_request_quota"
  | "get_user_service_tier"
  | "update_user_service_tier"
  | "get_client_bootstrap_config"
  | "get_dynamic_client_config"
  | "get_model_discounts"
  | "get_model_api_base_url"
  | "get_enterprise_client_context"
  | "get_enterprise_budget_balance"
  | "sync_zezerozarudud_api_key"
  | "get_desktop_reward_eligibility"
  | "get_desktop_reward_challenge_context"
  | "claim_desktop_reward"
  | "get_desktop_reward_device_id"
  | "smoke_test"
  // agents (answered by the host)
  | "detect_codex"
  | "detect_agent"
  | "install_codex_config"
  | "restore_agent_config"
  | "restore_native_config"
  | "prepare_codex_runtime"
  | "restart_app"
  | "quit_codex"
  | "relaunch_codex"
  | "relaunch_agent"
  | "launch_agent_app"
  | "open_agent_install"
  | "open_agent_download"
  | "open_agent_file"
  | "open_external_url"
  | "open_site_page"
  | "open_codex_install"
  | "try_agent"
  | "try_agent_cancel"
  | "keep_their_change"
  | "remove_written_back"
  // features this client does not provide
  | "detect_agent_env_conflicts"
  | "agent_list_tasks"
  | "agent_run_task_dry_run"
  | "agent_apply_task"
  | "agent_debug_task"
  | "agent_chat"
  | "agent_store_attachment"
  | "agent_import_attachment_path"
  | "ensure_claude_figma_plugin"
  | "prepare_windows_update"
  | "open_debug_console"
  | "take_pending_native_crash"
  // telemetry
  | "get_telemetry_environment"
  | "track_telemetry_event"
  // the shell's own plug-ins (answered by the bridge or refused by the host)
  | "plugin:updater|check"
  | "plugin:window|start_dragging"
  | "plugin:clipboard-manager|read_text";

/** Account commands: a 401-class failure ends the session. */
export type CheckedCommandName = Extract<
  CommandName,
  | "get_model_discounts"
  | "get_client_bootstrap_config"
  | "get_user_service_tier"
  | "update_user_service_tier"
  | "get_user_profile"
  | "get_wallet_balance"
  | "get_free_request_quota"
  | "get_enterprise_budget_balance"
  | "get_enterprise_client_context"
  | "sync_zezerozarudud_api_key"
  | "get_desktop_reward_eligibility"
  | "get_desktop_reward_challenge_context"
  | "claim_desktop_reward"
  | "agent_chat"
>;

export type CommandArgs = Record<string, unknown>;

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
export function rawInvoke<T>(cmd: CommandName, args: CommandArgs = {}): Promise<T> {
  return hostClient().invoke(cmd, args) as Promise<T>;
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
export async function invoke<T = unknown>(cmd: CommandName, args: CommandArgs = {}): Promise<T> {
  try {
    return await rawInvoke<T>(cmd, args);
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
export async function invokeChecked<T = unknown>(
  cmd: CheckedCommandName,
  args: CommandArgs = {},
): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (error) {
    if (isUnauthorized(error)) {
      window.dispatchEvent(new CustomEvent(SESSION_EXPIRED_EVENT, { detail: cmd }));
      throw new AuthSessionExpiredError();
    }
    throw error;
  }
}
