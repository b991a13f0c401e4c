// The host's operations behind its one command, ap_native, that the bridge calls: exactly the
// host's operation table (a test compares them with the built program's list).
export const NATIVE_OPERATIONS = [
  "detect",
  "env_conflicts",
  "detect_codex",
  "install",
  "restore",
  "keep_their_change",
  "remove_written_back",
  "launch",
  "relaunch",
  "quit",
  "open_path",
  "open_url",
  "open_download",
  "install_client",
  "open_browser_login",
  "prepare_runtime",
  "restart",
  "try_agent",
  "try_agent_cancel",
  "protect_secret",
  "unprotect_secret",
  "remember_start_state",
  "forget_start_state",
] as const;

export type NativeOperation = (typeof NATIVE_OPERATIONS)[number];
