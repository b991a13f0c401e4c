// The command table: which page commands the bridge answers, and how. The command list
// (lib/commands.ts) says which those are; the others pass through to the host untouched.
import type { BridgeCommand } from "../lib/commands";
import { COUNTRY_CODES } from "../lib/countryCodes";
import { getFreeRequestQuota, getUserProfile, getWalletBalance, postTelemetry, smokeTest } from "./account";
import type { Bridge } from "./context";
import { getModelDiscounts } from "./discounts";
import { firstPresent } from "./http";
import type { NativeOperation } from "./nativeOperations";
import { loginWithVerificationCode, sendVerificationCode } from "./signIn";
import type { CommandArgs } from "./types";

/**
 * Handlers read their arguments synchronously: a missing argument object rejects the fetch
 * itself rather than producing an error response.
 */
export type Handler = (args: CommandArgs) => unknown;

function fail(message: string): Handler {
  return () => Promise.reject(new Error(message));
}

/** A fresh copy each time, so that nothing the page does to an answer changes the next one. */
function constant(value: unknown): Handler {
  return () => JSON.parse(JSON.stringify(value));
}

const ATTACHMENT_NONE = { id: null, path: null };

const LOCALIZE_TASK = {
  id: "localize_codex_zh_cn",
  title: "Codex 一键汉化",
  description: "复制并汉化 Codex 客户端（仅修改用户目录副本）",
  riskLevel: "medium",
  supported: true,
  requiresConfirmation: true,
};

export interface PageInfo {
  userAgent: () => string;
}

export function createCommands(bridge: Bridge, page: PageInfo): Map<string, Handler> {
  const { settings, sessions, native } = bridge;

  function forward(op: NativeOperation, payloadOf?: (args: CommandArgs) => unknown): Handler {
    return (a) => native(op, payloadOf ? payloadOf(a) : {});
  }

  // Every command of the list the bridge answers, and no other.
  const table: Record<BridgeCommand, Handler> = {
    // session and sign-in
    load_login_session: () => sessions.load(),
    save_login_session: (a: CommandArgs | null) =>
      sessions.save(a !== null && a !== undefined && a.account !== undefined ? a.account : a),
    clear_login_session: () => sessions.save(null),
    fetch_country_codes: constant(COUNTRY_CODES),
    send_verification_code: (a) => sendVerificationCode(bridge, a.options),
    login_with_verification_code: (a) => loginWithVerificationCode(bridge, a.options),
    login_with_password: fail("Password sign-in is not enabled"),
    login_with_pellora_router: (a) => native("open_browser_login", { siteUrl: a.siteUrl }).then(() => null),

    // account, billing and catalogue
    get_user_profile: (a) => getUserProfile(bridge, a.options.siteUrl),
    get_wallet_balance: (a) => getWalletBalance(bridge, a.options.siteUrl, a.options.orgId),
    get_free_request_quota: (a) => getFreeRequestQuota(bridge, firstPresent(a.options.productId, null)),
    get_user_service_tier: constant({ serviceTier: "default" }),
    update_user_service_tier: (a) => ({ serviceTier: a.options.serviceTier || "default" }),
    get_client_bootstrap_config: constant({ schemaVersion: 1, features: { codexFastMode: { visible: true } } }),
    get_dynamic_client_config: fail("dynamic config disabled"),
    get_model_discounts: () => getModelDiscounts(bridge),
    get_model_api_base_url: () => settings.api + "/v1",
    get_enterprise_client_context: constant({ supported: true, clientType: "windows", orgs: [] }),
    get_enterprise_budget_balance: constant({ balance: 0, currency: "USD" }),
    sync_zezerozarudud_api_key: constant(null),
    get_desktop_reward_eligibility: constant(null),
    get_desktop_reward_challenge_context: constant(null),
    claim_desktop_reward: constant(null),
    get_desktop_reward_device_id: constant(null),
    smoke_test: (a) => smokeTest(bridge, a.options.apiBaseUrl, a.options.apiKey),

    // forwarded to the host
    detect_codex: forward("detect_codex"),
    detect_agent: forward("detect", (a) => ({ agentId: a.agentId, currentApiKey: a.currentApiKey })),
    remember_start_state: forward("remember_start_state", (a) => ({ agents: a.agents, wallet: a.wallet, fastMode: a.fastMode, screen: a.screen })),
    install_codex_config: forward("install", (a) => a.options),
    restore_agent_config: forward("restore", (a) => ({ target: a.agentId })),
    restore_native_config: forward("restore", () => ({ target: "native" })),
    prepare_codex_runtime: forward("prepare_runtime"),
    restart_app: forward("restart"),
    quit_codex: forward("quit"),
    relaunch_codex: forward("relaunch", () => ({ agentId: "codex" })),
    relaunch_agent: forward("relaunch", (a) => ({ agentId: a.agentId })),
    launch_agent_app: forward("launch", (a) => ({ agentId: a.agentId })),
    open_agent_install: forward("install_client", (a) => ({ agentId: a.agentId })),
    open_agent_download: forward("open_download", (a) => ({ agentId: a.agentId })),
    open_agent_file: forward("open_path", (a) => ({ path: a.path })),
    open_external_url: forward("open_url", (a) => ({ url: a.url })),
    open_site_page: forward("open_url", (a) => ({ url: a.options.siteUrl || settings.site })),
    detect_agent_env_conflicts: forward("env_conflicts", (a) => ({ agentId: a.agentId })),
    try_agent: forward("try_agent", (a) => ({ agentId: a.agentId, apiKey: a.apiKey })),
    try_agent_cancel: forward("try_agent_cancel", (a) => ({ agentId: a.agentId })),
    keep_their_change: forward("keep_their_change", (a) => ({ agentId: a.agentId })),
    remove_written_back: forward("remove_written_back", (a) => ({ agentId: a.agentId, currentApiKey: a.currentApiKey })),

    // features this client does not provide
    agent_list_tasks: constant([LOCALIZE_TASK]),
    agent_run_task_dry_run: constant(null),
    agent_apply_task: constant(null),
    agent_debug_task: constant(null),
    agent_chat: constant(null),
    agent_session_started: constant(null),
    agent_store_attachment: constant(ATTACHMENT_NONE),
    agent_import_attachment_path: constant(ATTACHMENT_NONE),
    ensure_claude_figma_plugin: constant(null),
    prepare_windows_update: constant(null),
    open_debug_console: constant(null),
    take_pending_native_crash: constant(null),

    // telemetry
    get_telemetry_environment: () => ({
      pelloraVersion: settings.version,
      systemName: "windows",
      systemVersion: page.userAgent(),
      systemArch: "x86_64",
      codexDesktopVersion: null,
      claudeDesktopVersion: null,
      codexCliVersion: null,
      claudeCliVersion: null,
    }),
    track_telemetry_event: (a) => {
      if (a.siteUrl) postTelemetry(bridge, a);
      return null;
    },
  };
  return new Map(Object.entries(table));
}
