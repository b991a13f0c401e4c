import { describe, expect, it } from "vitest";
import { json, openPage, SITE } from "./harness";

const IPC = "http://larkspan.localhost/ipc/";

/** Sends a request straight into the hook, as the shell's client would. */
function rawIpc(page: ReturnType<typeof openPage>, encodedName: string, body?: string) {
  return page.window.fetch(IPC + encodedName, { method: "POST", body }) as Promise<Response>;
}

const hostSaw = (page: ReturnType<typeof openPage>, name: string) =>
  page.requests.some((r) => r.url === IPC + encodeURIComponent(name));

describe("fabricated responses", () => {
  it("answers success with 200, JSON and the ok outcome; nothing encodes as null", async () => {
    const page = openPage();
    const response = await rawIpc(page, "ensure_claude_figma_plugin", "{}");
    expect(response.status).toBe(200);
    expect(response.headers.get("Content-Type")).toBe("application/json");
    expect(response.headers.get("X-Larkspan-Outcome")).toBe("ok");
    expect(await response.text()).toBe("null");
  });

  it("answers failure with 500, the whole message as a JSON string, and logs it cut to 200", async () => {
    const long = "x".repeat(250);
    const page = openPage({ native: () => { throw long; } });
    const response = await rawIpc(page, "detect_codex", "{}");
    expect(response.status).toBe(500);
    expect(response.headers.get("X-Larkspan-Outcome")).toBe("error");
    expect(await response.json()).toBe(long);
    expect(page.window.__shimErrors).toEqual([{ cmd: "detect_codex", msg: "x".repeat(200) }]);
    await expect(page.invoke("login_with_password", { options: {} })).rejects.toBe("Password sign-in is not enabled");
    expect(page.window.__shimErrors[1]).toEqual({ cmd: "login_with_password", msg: "Password sign-in is not enabled" });
  });

  it("answers the update check with null, uncounted, without the host", async () => {
    const page = openPage();
    await expect(page.invoke("plugin:updater|check", {})).resolves.toBeNull();
    expect(page.window.__shimCalls).toEqual({});
    expect(page.nativeCalls).toEqual([]);
    expect(page.requests).toEqual([]);
  });

  it("sets the document title once installed", () => {
    expect(openPage().window.document.title).toBe("Larkspan");
  });
});

describe("routing", () => {
  it("counts every command, passed-through and ap_native included", async () => {
    const page = openPage();
    await page.invoke("restart_app");
    await page.invoke("restart_app");
    await page.invoke("open_codex_install").catch(() => undefined);
    expect({ ...page.window.__shimCalls }).toEqual({ restart_app: 2, ap_native: 2, open_codex_install: 1 });
  });

  it.each([
    ["unknown command", "open_codex_install", "open_codex_install", "Command open_codex_install not found"],
    ["encoded plug-in command", encodeURIComponent("plugin:window|start_dragging"), "plugin:window|start_dragging",
      "Command plugin:window|start_dragging not allowed by ACL"],
  ])("passes an %s through to the host untouched", async (_name, encoded, decoded, refusal) => {
    const page = openPage();
    const response = await page.window.fetch(IPC + encoded, {
      method: "POST",
      headers: { "X-Larkspan-Key": "k" },
      body: '{"a":1}',
    });
    expect(await response.json()).toBe(refusal);
    const seen = page.requests.at(-1)!;
    expect(seen).toMatchObject({ url: IPC + encoded, body: '{"a":1}', headers: { "x-larkspan-key": "k" } });
    expect(page.window.__shimCalls[decoded]).toBe(1);
    expect(page.window.__shimErrors).toBeUndefined();
  });

  it("looks up a name with a broken percent sequence undecoded", async () => {
    const page = openPage();
    const response = await rawIpc(page, "load_login_session%E0%A4%A", "{}");
    expect(response.headers.get("X-Larkspan-Outcome")).toBe("error");
    expect(page.window.__shimCalls["load_login_session%E0%A4%A"]).toBe(1);
  });

  it("decodes a percent-encoded handled name before the lookup", async () => {
    const page = openPage();
    const response = await rawIpc(page, "get%5Fmodel%5Fapi%5Fbase%5Furl", "{}");
    expect(await response.json()).toBe("https://api.test/v1");
  });

  it("leaves requests outside the IPC prefix to the saved fetch", async () => {
    const page = openPage({ service: () => json({ hello: 1 }) });
    const response = await page.window.fetch(SITE + "/anything", { method: "PUT", body: "b" });
    expect(await response.json()).toEqual({ hello: 1 });
    expect(page.requests.at(-1)).toMatchObject({ url: SITE + "/anything", method: "PUT", body: "b" });
    expect(page.window.__shimCalls).toEqual({});
  });

  it("treats a body that is not JSON as null arguments", async () => {
    const page = openPage();
    // A handler that ignores its arguments still answers.
    expect(await (await rawIpc(page, "load_login_session", "not json")).json()).toBeNull();
    // One that reads a field of them fails before it starts: the fetch itself rejects, unlogged.
    await expect(rawIpc(page, "detect_agent", "not json")).rejects.toThrow(/of null/);
    await expect(rawIpc(page, "relaunch_agent")).rejects.toThrow(/of null/);
    expect(page.window.__shimErrors).toBeUndefined();
    expect(page.nativeCalls).toEqual([]);
  });

  it.each(["send_verification_code", "login_with_verification_code", "get_user_profile", "smoke_test"])(
    "%s without its options fails the same way as every handler: the command itself, unlogged, no request",
    async (name) => {
      const page = openPage({ service: () => json({ token: "t", user_id: 1 }) });
      await expect(rawIpc(page, name, "{}")).rejects.toThrow(/of undefined/);
      expect(page.window.__shimErrors).toBeUndefined();
      expect(page.requests).toEqual([]);
    },
  );

  it("answers all 56 commands in the page or through ap_native, never passing one through", async () => {
    const commands = [
      "load_login_session", "save_login_session", "clear_login_session", "fetch_country_codes",
      "send_verification_code", "login_with_verification_code", "login_with_password", "login_with_pellora_router",
      "get_user_profile", "get_wallet_balance", "get_free_request_quota", "get_user_service_tier",
      "update_user_service_tier", "get_client_bootstrap_config", "get_dynamic_client_config", "get_model_discounts",
      "get_model_api_base_url", "get_enterprise_client_context", "get_enterprise_budget_balance",
      "sync_zezerozarudud_api_key", "get_desktop_reward_eligibility", "get_desktop_reward_challenge_context",
      "claim_desktop_reward", "get_desktop_reward_device_id", "smoke_test",
      "detect_codex", "detect_agent", "install_codex_config", "restore_agent_config", "restore_native_config",
      "prepare_codex_runtime", "restart_app", "quit_codex", "relaunch_codex", "relaunch_agent", "launch_agent_app",
      "open_agent_install", "open_agent_download", "open_agent_file", "open_external_url", "open_site_page",
      "detect_agent_env_conflicts", "agent_list_tasks", "agent_run_task_dry_run", "agent_apply_task",
      "agent_debug_task", "agent_chat", "agent_session_started", "agent_store_attachment",
      "agent_import_attachment_path", "ensure_claude_figma_plugin", "prepare_windows_update", "open_debug_console",
      "take_pending_native_crash", "get_telemetry_environment", "track_telemetry_event",
    ];
    expect(new Set(commands).size).toBe(56);
    const page = openPage({ service: () => json({ models: [] }) });
    for (const name of commands) {
      const response = await rawIpc(page, name, JSON.stringify({ options: {} }));
      expect([name, response.headers.get("X-Larkspan-Outcome")]).not.toEqual([name, null]);
      expect(hostSaw(page, name)).toBe(false);
    }
  });

  it("falls back to built-in settings when none were injected", async () => {
    const page = openPage({ settings: null });
    await expect(page.invoke("get_model_api_base_url", {})).resolves.toBe("https://www.larkspan.ai/v1");
    const env = (await page.invoke("get_telemetry_environment")) as Record<string, unknown>;
    expect(env.pelloraVersion).toBe("0.2.39");
  });
});

describe("forwarding to ap_native", () => {
  it.each([
    ["detect_codex", {}, "detect_codex", {}],
    ["detect_agent", { agentId: "claude-cli", currentApiKey: "sk" }, "detect", { agentId: "claude-cli", currentApiKey: "sk" }],
    ["install_codex_config", { options: { agentId: "codex-cli", model: "m" } }, "install", { agentId: "codex-cli", model: "m" }],
    ["restore_agent_config", { agentId: "codex-cli", target: "wsl" }, "restore", { target: "codex-cli" }],
    ["restore_native_config", {}, "restore", { target: "native" }],
    ["prepare_codex_runtime", {}, "prepare_runtime", {}],
    ["restart_app", {}, "restart", {}],
    ["quit_codex", {}, "quit", {}],
    ["relaunch_codex", {}, "relaunch", { agentId: "codex" }],
    ["relaunch_agent", { agentId: "kimi-code" }, "relaunch", { agentId: "kimi-code" }],
    ["launch_agent_app", { agentId: "claude-desktop" }, "launch", { agentId: "claude-desktop" }],
    ["open_agent_install", { agentId: "gemini-cli" }, "install_client", { agentId: "gemini-cli" }],
    ["open_agent_download", { agentId: "gemini-cli" }, "open_download", { agentId: "gemini-cli" }],
    ["open_agent_file", { path: "C:\\x\\config.toml" }, "open_path", { path: "C:\\x\\config.toml" }],
    ["open_external_url", { url: "https://example.test/" }, "open_url", { url: "https://example.test/" }],
    ["open_site_page", { options: { siteUrl: "https://s.test/", path: "/wallet" } }, "open_url", { url: "https://s.test/" }],
    ["open_site_page", { options: { path: "/wallet" } }, "open_url", { url: SITE }],
    ["detect_agent_env_conflicts", { agentId: "gemini-cli" }, "env_conflicts", { agentId: "gemini-cli" }],
    ["login_with_pellora_router", { siteUrl: "https://s.test/", inviteCode: "i" }, "open_browser_login", { siteUrl: "https://s.test/" }],
  ])("%s → %s", async (command, args, op, payload) => {
    const page = openPage({ native: () => ({ echoed: true }) });
    const result = await page.invoke(command, args);
    expect(page.nativeCalls).toEqual([{ op, payload }]);
    expect(result).toEqual(command === "login_with_pellora_router" ? null : { echoed: true });
    const ipc = page.requests.find((r) => r.url === IPC + "ap_native")!;
    expect(ipc.headers["x-larkspan-key"]).toBe("run-key");
  });

  it("hands the host's message back unchanged", async () => {
    const page = openPage({ native: () => { throw "unsupported agent: nope"; } });
    await expect(page.invoke("relaunch_agent", { agentId: "nope" })).rejects.toBe("unsupported agent: nope");
  });
});

describe("fixed answers", () => {
  it.each([
    ["agent_store_attachment", { options: {} }, { id: null, path: null }],
    ["agent_import_attachment_path", { path: "p" }, { id: null, path: null }],
    ["agent_chat", { options: {} }, null],
    ["get_user_service_tier", { options: {} }, { serviceTier: "default" }],
    ["update_user_service_tier", { options: { serviceTier: "priority" } }, { serviceTier: "priority" }],
    ["update_user_service_tier", { options: {} }, { serviceTier: "default" }],
    ["get_client_bootstrap_config", { options: {} }, { schemaVersion: 1, features: { codexFastMode: { visible: true } } }],
    ["get_enterprise_client_context", { options: { clientType: "mac" } }, { supported: true, clientType: "windows", orgs: [] }],
    ["get_enterprise_budget_balance", { options: {} }, { balance: 0, currency: "USD" }],
    ["get_model_api_base_url", { siteUrl: "x", apiKey: "y" }, "https://api.test/v1"],
  ])("%s", async (command, args, expected) => {
    await expect(openPage().invoke(command, args)).resolves.toEqual(expected);
  });

  it("lists the one task and reports the telemetry environment", async () => {
    const page = openPage();
    const tasks = (await page.invoke("agent_list_tasks")) as any[];
    expect(tasks).toEqual([expect.objectContaining({ id: "localize_codex_zh_cn", title: "Codex 一键汉化", riskLevel: "medium" })]);
    expect(await page.invoke("get_telemetry_environment")).toEqual({
      pelloraVersion: "9.9.9",
      systemName: "windows",
      systemVersion: page.window.navigator.userAgent,
      systemArch: "x86_64",
      codexDesktopVersion: null,
      claudeDesktopVersion: null,
      codexCliVersion: null,
      claudeCliVersion: null,
    });
  });

  it("refuses dynamic config", async () => {
    await expect(openPage().invoke("get_dynamic_client_config", { environment: "prod" })).rejects.toBe("dynamic config disabled");
  });
});
