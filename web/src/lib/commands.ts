// Every page command: its name, what the page sends and what it gets back. `invoke` takes its
// names from here, and the bridge's command table must answer exactly the ones it answers, so
// a command missing on one side, or spelt two ways, fails the type check.
import type {
  CodexSummary,
  Detection,
  EnvConflict,
  InstallerAnswer,
  InstallOptions,
  InstallResult,
  RestoreAnswer,
} from "./agentRecords";
import type { ModelDiscountSummary } from "./discount";
import type { LoginSession, UserProfile } from "./loginSession";
import type { MainSnapshot } from "./mainSnapshot";
import type { RememberedFastMode } from "./startState";

/** The account context of account commands. */
export interface AccountOptions {
  siteUrl: string;
  authToken: string | null;
  apiKey: string | null;
}
/** With the command's own fields; the bridge reads each of them leniently, with a default. */
type Account<Own = unknown> = { options: Partial<AccountOptions & Own> };
type NoArgs = Record<string, never>;
/** Defined by the page's command layer, answered by the bridge, but no screen uses the answer. */
type Unused = unknown;

export interface VerificationOptions {
  siteUrl: string;
  loginMethod: "phone" | "email";
  identifier: string;
  countryCode?: string;
}

export interface SignInOptions extends VerificationOptions {
  verifyCode: string;
  registerLanguage: string;
  inviteCode?: string;
}

export interface WalletBalance {
  balance: number;
  availableBalance?: number;
  currency: string;
}

export interface FreeQuota {
  remaining: number;
  allowanceCount: number;
  usedCount?: number;
}

/** "priority" means fast mode. */
export interface ServiceTier {
  serviceTier?: string;
  updatedAt?: string;
}

export interface BootstrapConfig {
  features?: { codexFastMode?: { visible?: boolean } };
}

/** One request through the gateway (`smoke_test`). */
export interface SmokeResult {
  ok?: boolean;
  status?: number;
  errorCode?: number | null;
  errorType?: string;
  message?: string;
  messageCode?: string;
  detail?: string;
}

export interface TelemetryEnvironment {
  pelloraVersion?: string | null;
  systemName?: string | null;
  systemVersion?: string | null;
  systemArch?: string | null;
  codexDesktopVersion?: string | null;
  claudeDesktopVersion?: string | null;
  codexCliVersion?: string | null;
  claudeCliVersion?: string | null;
}

export interface SitePageOptions {
  siteUrl: string;
  path: string;
  authToken: string | null;
  userId: number | string | null;
  username: number | string | null;
  orgId: string | null;
  orgName: string | null;
  bridgeTrigger: string;
}

interface Attachment {
  id: null;
  path: null;
}

export interface Commands {
  // session and sign-in
  load_login_session: { args: { siteUrl: string }; result: LoginSession | null };
  save_login_session: { args: { siteUrl: string; account: LoginSession }; result: null };
  clear_login_session: { args: NoArgs; result: null };
  /** Checked entry by entry by the login form. */
  fetch_country_codes: { args: { siteUrl: string }; result: unknown };
  send_verification_code: { args: { options: VerificationOptions }; result: unknown };
  login_with_verification_code: { args: { options: SignInOptions }; result: LoginSession };
  login_with_password: { args: { options: Record<string, unknown> }; result: never };
  login_with_pellora_router: {
    args: { siteUrl: string; inviteCode?: string; registerLanguage: string; authProvider?: string };
    result: LoginSession | null;
  };

  // account, billing and catalogue
  get_user_profile: { args: Account; result: UserProfile };
  get_wallet_balance: { args: Account<{ orgId?: string }>; result: WalletBalance };
  get_free_request_quota: { args: Account<{ productId: string }>; result: FreeQuota };
  get_user_service_tier: { args: Account; result: ServiceTier };
  update_user_service_tier: { args: Account<{ serviceTier: string }>; result: ServiceTier };
  get_client_bootstrap_config: { args: Account; result: BootstrapConfig };
  /** A replacement profile set, checked before it is taken. */
  get_dynamic_client_config: { args: { environment: string }; result: unknown };
  get_model_discounts: { args: Account; result: ModelDiscountSummary };
  get_model_api_base_url: { args: { siteUrl: string; apiKey: string }; result: string };
  get_enterprise_client_context: { args: Account<{ clientType: string }>; result: Unused };
  get_enterprise_budget_balance: { args: Account<{ orgId: string; periodMonth: string }>; result: WalletBalance };
  sync_zezerozarudud_api_key: { args: Account<{ orgId: string }>; result: Unused };
  get_desktop_reward_eligibility: { args: Account<{ selectedOrgId?: string; loginEventTicket?: string }>; result: Unused };
  get_desktop_reward_challenge_context: { args: Account<{ eligibilityTicket: string }>; result: Unused };
  claim_desktop_reward: { args: Account<{ verificationTicket: string }>; result: Unused };
  get_desktop_reward_device_id: { args: NoArgs; result: null };
  smoke_test: { args: { options: { apiBaseUrl: string; apiKey: string; model: string } }; result: SmokeResult };

  // forwarded to the host
  detect_codex: { args: NoArgs; result: CodexSummary };
  detect_agent: { args: { agentId: string; currentApiKey?: string }; result: Detection };
  /** What the next start shows first: the agents to detect, the wallet figures and fast-mode
   * state last answered, the main screen's first render. */
  remember_start_state: {
    args: {
      agents?: string[];
      wallet?: { balance: WalletBalance | null; discounts: ModelDiscountSummary | null; at: number };
      fastMode?: RememberedFastMode;
      screen?: MainSnapshot;
    };
    result: null;
  };
  install_codex_config: { args: { options: InstallOptions }; result: InstallResult | null };
  restore_agent_config: { args: { agentId: string; target: "native" | "wsl" }; result: RestoreAnswer | null };
  restore_native_config: { args: NoArgs; result: Unused };
  prepare_codex_runtime: { args: NoArgs; result: Unused };
  restart_app: { args: NoArgs; result: null };
  /** False or null: Codex could not be fully quit. */
  quit_codex: { args: NoArgs; result: boolean | null };
  relaunch_codex: { args: NoArgs; result: null };
  relaunch_agent: { args: { agentId: string }; result: null };
  launch_agent_app: { args: { agentId: string }; result: null };
  open_agent_install: { args: { agentId: string }; result: InstallerAnswer | null };
  open_agent_download: { args: { agentId: string }; result: null };
  open_agent_file: { args: { path: string }; result: null };
  open_external_url: { args: { url: string }; result: null };
  /** The host opens the site's home page whatever the path. */
  open_site_page: { args: { options: SitePageOptions }; result: null };
  detect_agent_env_conflicts: { args: { agentId: string }; result: EnvConflict[] | null };
  /** Checked field by field by the try dialog. */
  try_agent: { args: { agentId: string; apiKey: string }; result: unknown };
  try_agent_cancel: { args: { agentId: string }; result: Unused };
  /** Drift: the record lets go of the connection; no file is touched. */
  keep_their_change: { args: { agentId: string }; result: unknown };
  /** Drift: a connection written back is taken out again, as a disconnect does. */
  remove_written_back: { args: { agentId: string; currentApiKey?: string }; result: RestoreAnswer | null };
  /** No such command in this host: it refuses it. */
  open_codex_install: { args: NoArgs; result: never };

  // features this client does not provide: fixed answers
  agent_list_tasks: { args: NoArgs; result: Unused };
  agent_run_task_dry_run: { args: { options: { taskId: string; provider: string } }; result: Unused };
  agent_apply_task: { args: { options: { taskId: string; provider: string } }; result: Unused };
  agent_debug_task: { args: Record<string, unknown>; result: Unused };
  agent_chat: { args: { options: Record<string, unknown> }; result: Unused };
  /** Answered, though the page never sends it. */
  agent_session_started: { args: NoArgs; result: null };
  agent_store_attachment: {
    args: { options: { name: string; type: string; size: number; dataBase64: string } };
    result: Attachment;
  };
  agent_import_attachment_path: { args: { path: string; mimeType?: string }; result: Attachment };
  ensure_claude_figma_plugin: { args: NoArgs; result: { ok?: unknown; alreadyInstalled?: unknown } | null };
  prepare_windows_update: { args: NoArgs; result: null };
  open_debug_console: { args: NoArgs; result: null };
  take_pending_native_crash: { args: NoArgs; result: unknown };

  // telemetry
  get_telemetry_environment: { args: NoArgs; result: TelemetryEnvironment | null };
  track_telemetry_event: { args: { siteUrl: string; payload: unknown }; result: null };

  // the shell's own plug-ins: the update check is answered by the bridge, the others refused
  "plugin:updater|check": { args: NoArgs; result: unknown };
  "plugin:window|start_dragging": { args: { label: string }; result: null };
  "plugin:clipboard-manager|read_text": { args: NoArgs; result: unknown };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];

/** Names that must be commands: a name spelt otherwise fails here. */
type Named<C extends CommandName> = C;

/** Passed through by the bridge to the host, which refuses them. */
export type PassedThrough = Named<"open_codex_install" | "plugin:window|start_dragging" | "plugin:clipboard-manager|read_text">;
/** Answered by the bridge's fetch hook before its table. */
export type AnsweredByHook = Named<"plugin:updater|check">;
/** Exactly the commands of the bridge's table. */
export type BridgeCommand = Exclude<CommandName, PassedThrough | AnsweredByHook>;

/** Account commands: a 401-class failure ends the session. */
export type CheckedCommandName = Named<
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
