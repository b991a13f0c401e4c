// The host's operations and the ones the bridge calls are the same list: each listed one is
// reached by a command, and the built program's table (its `native` usage names it) holds
// exactly these.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { NATIVE_OPERATIONS } from "../src/bridge/nativeOperations";
import { openPage, SITE, storedSession } from "./harness";

const program = process.env.LARKSPAN_DESKTOP ?? resolve(__dirname, "../../build/larkspan-desktop");

describe("the host's operations", () => {
  it("are each reached by a command of the bridge", async () => {
    const reaching: Array<[string, Record<string, unknown>]> = [
      ["detect_agent", { agentId: "a" }],
      ["detect_agent_env_conflicts", { agentId: "a" }],
      ["detect_codex", {}],
      ["install_codex_config", { options: { agentId: "a" } }],
      ["restore_agent_config", { agentId: "a" }],
      ["launch_agent_app", { agentId: "a" }],
      ["relaunch_agent", { agentId: "a" }],
      ["quit_codex", {}],
      ["open_agent_file", { path: "p" }],
      ["open_external_url", { url: "https://example.test/" }],
      ["open_agent_download", { agentId: "a" }],
      ["open_agent_install", { agentId: "a" }],
      ["login_with_pellora_router", { siteUrl: SITE }],
      ["prepare_codex_runtime", {}],
      ["restart_app", {}],
      ["try_agent", { agentId: "a", apiKey: "k" }],
      ["try_agent_cancel", { agentId: "a" }],
      ["keep_their_change", { agentId: "a" }],
      ["remove_written_back", { agentId: "a" }],
      ["save_login_session", { account: { authToken: "t", apiKey: "k" } }],
      ["load_login_session", { siteUrl: SITE }],
      ["remember_start_state", { agents: ["a"] }],
      ["clear_login_session", {}],
    ];
    const page = openPage({ storage: storedSession() });
    for (const [command, args] of reaching) await page.invoke(command, args);
    expect(new Set(page.nativeCalls.map((call) => call.op))).toEqual(new Set(NATIVE_OPERATIONS));
  });

  it.skipIf(!existsSync(program))("are the built program's table, no more and no fewer", () => {
    const run = spawnSync(program, ["native"], { encoding: "utf8" });
    expect(run.status).toBe(2);
    const listed = /^operations \(OP\):(.*)$/m.exec(run.stderr);
    expect(listed, run.stderr).not.toBeNull();
    expect(listed![1].trim().split(" ").sort()).toEqual([...NATIVE_OPERATIONS].sort());
  });
});
