import { afterEach, describe, expect, it } from "vitest";
import { onAgentChanges, type AgentChange } from "./hostEvents";

let deliver: ((message: unknown) => void) | undefined;

afterEach(() => {
  delete (window as unknown as { __LARKSPAN__?: unknown }).__LARKSPAN__;
  deliver = undefined;
});

describe("host events", () => {
  it("reads what the host client delivers, and nothing else", () => {
    (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = {
      listen: (listener: (message: unknown) => void) => {
        deliver = listener;
        return () => (deliver = undefined);
      },
    };
    const heard: AgentChange[] = [];
    const stop = onAgentChanges((change) => heard.push(change));
    for (const message of [
      { agents: ["claude-cli", 7, null, "codex-cli"] },
      { reopened: true },
      { agents: "claude-cli" },
      null,
      "text",
      { other: 1 },
    ]) {
      deliver?.(message);
    }
    stop();
    expect(deliver).toBeUndefined();
    expect(heard).toEqual([{ kind: "agents", agents: ["claude-cli", "codex-cli"] }, { kind: "resync" }]);
  });

  it("hears nothing without a host client that listens", () => {
    (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = { invoke: () => Promise.resolve(null) };
    expect(onAgentChanges(() => undefined)).toBeTypeOf("function");
  });
});
