// The connect and disconnect flows against a fake host client: what the user is told, and
// what the hub remembers afterwards.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../../i18n";
import { setSession, shellStore } from "../../../lib/shell";
import { DISCONNECTED_KEY, hub, resetHub, storeDetection } from "../state/hubStore";
import { connect } from "./connect";
import { disconnect } from "./disconnect";

type Handler = (args: Record<string, unknown>) => unknown;
let calls: Array<[string, Record<string, unknown>]>;

function fakeHost(handlers: Record<string, Handler>): void {
  calls = [];
  (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      const handler = handlers[cmd];
      return handler ? handler(args) : null;
    },
  };
}

const connectedClaude = {
  agentId: "claude-cli",
  cliInstalled: true,
  configExists: true,
  keyMatchesCurrentContext: true,
  evidence: ["Claude Code found on disk", "Claude config found"],
};

beforeAll(async () => {
  await initI18n("en-US");
});

beforeEach(() => {
  localStorage.clear();
  resetHub();
  setSession({ apiKey: "sk-test", modelApiBaseUrl: "http://gateway.test" });
  shellStore.set((state) => ({ ...state, banner: null }));
});

describe("disconnect", () => {
  it.each([
    ["a restored backup", { ok: true, restoredFrom: "/h/.claude/settings.json.bak.1" }, "success", "Official configuration restored."],
    ["a file we created, removed", { ok: true, removed: true, restoredFrom: null }, "success", "Official configuration restored."],
    ["nothing to restore", { ok: false, message: "no backup found" }, "info", "Nothing needed restoring"],
  ])("after %s tells the truth", async (_name, answer, kind, text) => {
    fakeHost({ restore_agent_config: () => answer, detect_agent: () => ({ ...connectedClaude, configExists: false }) });
    storeDetection(connectedClaude);
    await disconnect("claude-cli");
    const { banner } = shellStore.get();
    expect(banner?.kind).toBe(kind);
    expect(banner?.text).toContain(text);
    const state = hub();
    expect(state.dialogs.disconnected?.agentId).toBe("claude-cli");
    expect(state.busy).toBe(false);
    expect(state.steps.step).toBe(0);
    expect(JSON.parse(localStorage.getItem(DISCONNECTED_KEY)!)).toEqual(["claude-cli"]);
  });

  it("forgets the connection of both Codex agents", async () => {
    fakeHost({ restore_agent_config: () => ({ ok: true, restoredFrom: "x" }), detect_agent: () => Promise.reject("gone") });
    storeDetection({ agentId: "codex-desktop", configExists: true, authExists: true, configuredModel: "gpt-5.5", keyMatchesCurrentContext: false, evidence: ["Codex config found", "Codex Desktop found on disk"] });
    await disconnect("codex-cli");
    expect(hub().disconnected.sort()).toEqual(["codex-cli", "codex-desktop"]);
    expect(hub().detections["codex-desktop"]).toEqual({
      agentId: "codex-desktop",
      configExists: false,
      authExists: false,
      evidence: ["Codex Desktop found on disk"],
    });
    expect(calls.map(([cmd]) => cmd)).toContain("restore_agent_config");
    expect(calls.find(([cmd]) => cmd === "restore_agent_config")?.[1]).toEqual({ agentId: "codex-cli", target: "native" });
  });

  it("shows only the warning banner when the earlier state was not fully restored", async () => {
    fakeHost({ restore_agent_config: () => ({ ok: true, stateRestoreWarning: "partial" }) });
    await disconnect("codex-desktop");
    expect(shellStore.get().banner?.text).toMatch(/backup state was not fully restored/);
    expect(hub().dialogs.disconnected).toBeUndefined();
  });

  it("keeps the agent installed and offers the failed dialog when the host fails", async () => {
    fakeHost({ restore_agent_config: () => Promise.reject("Permission denied (os error 13)") });
    await disconnect("claude-cli");
    expect(hub().phases["claude-cli"]).toBe("installed");
    expect(hub().dialogs.disconnect).toMatchObject({ agentId: "claude-cli", phase: "failed" });
    expect(hub().disconnected).toEqual([]);
  });
});

describe("connect", () => {
  it("sends the install options and ends connected", async () => {
    fakeHost({
      install_codex_config: () => ({ configPath: "/h/.codex/config.toml", apiBaseUrl: "http://gateway.test/v1" }),
      detect_agent: () => ({ agentId: "codex-desktop", desktopInstalled: true, configExists: true, authExists: true }),
    });
    localStorage.setItem(DISCONNECTED_KEY, JSON.stringify(["codex-desktop", "codex-cli", "claude-cli"]));
    resetHub();
    await connect("codex-desktop", "deepseek-flash", "pellora-domestic");
    const options = calls.find(([cmd]) => cmd === "install_codex_config")?.[1].options as Record<string, unknown>;
    expect(options).toMatchObject({
      agentId: "codex-desktop",
      target: "native",
      apiKey: "sk-test",
      modelApiBaseUrl: "http://gateway.test",
      model: "deepseek-flash",
      scene: "pellora-domestic",
    });
    expect((options.clientConfig as { revision: number }).revision).toBe(17);
    expect(hub().phases["codex-desktop"]).toBe("installed");
    expect(hub().dialogs.success).toEqual({ agentId: "codex-desktop", notDetected: false });
    expect(JSON.parse(localStorage.getItem(DISCONNECTED_KEY)!)).toEqual(["claude-cli"]);
  });

  it.each([
    ["Could not parse Codex config: bad key", "config"],
    ["error sending request for url", "network"],
    ["Not a directory (os error 20)", "unknown"],
  ])("a host failure %j opens the %s advice", async (message, kind) => {
    fakeHost({ install_codex_config: () => Promise.reject(message) });
    await connect("codex-cli");
    expect(hub().dialogs.failure).toEqual({ agentId: "codex-cli", kind });
    expect(hub().phases["codex-cli"]).toBe("failed");
    expect(hub().busy).toBe(false);
    expect(shellStore.get().banner).toBeNull();
  });

  it("trusts the Kimi Code writer without detecting again", async () => {
    fakeHost({ install_codex_config: () => ({ configPath: "/h/.kimi/config.toml" }) });
    await connect("kimi-code");
    expect(calls.map(([cmd]) => cmd)).not.toContain("detect_agent");
    expect(calls.find(([cmd]) => cmd === "install_codex_config")?.[1].options).toMatchObject({ model: "kimi-k3" });
    // Never detected: reported as not detected, with the restart hint.
    expect(hub().dialogs.success).toEqual({ agentId: "kimi-code", notDetected: true });
    expect(hub().missing["kimi-code"]).toBe(true);
  });
});
