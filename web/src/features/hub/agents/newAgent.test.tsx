// A new agent needs only its descriptor and its line in the registry: given both for an agent
// the page has never known, the hub shows its row and its connect reaches the host with its id.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../../i18n";
import { setSession } from "../../../lib/shell";
import { AgentHub } from "../AgentHub";
import type { AgentDescriptor } from "./descriptor";

const { newAgent } = vi.hoisted(() => {
  const descriptor: AgentDescriptor = {
    id: "test-agent",
    name: "Test Agent",
    vendor: "Test Vendor",
    logo: "data:image/svg+xml,%3Csvg%20xmlns='http://www.w3.org/2000/svg'/%3E",
    fullBleed: true,
    supported: true,
    kind: "cli",
    profileEntry: { profile: null, badge: null },
  };
  return { newAgent: descriptor };
});

// The registry with one more line.
vi.mock("./registry", async (importOriginal) => {
  const { CATALOG } = await importOriginal<typeof import("./registry")>();
  return { CATALOG: [...CATALOG, newAgent] };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let calls: Array<[string, Record<string, unknown>]>;
let container: HTMLDivElement;
let root: Root;

beforeAll(async () => {
  await initI18n("en-US");
});

beforeEach(() => {
  calls = [];
  (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      if (cmd === "detect_agent") return { agentId: args.agentId, cliInstalled: true, configExists: false };
      if (cmd === "get_dynamic_client_config") throw "dynamic config disabled";
      return null;
    },
  };
  setSession({ apiKey: "sk-test", modelApiBaseUrl: "http://gateway.test" });
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  setSession(null);
});

describe("an agent added by its descriptor and a registry line", () => {
  it("gets a row, is detected, and connects with its own id", async () => {
    await act(async () => root.render(<AgentHub />));
    const row = container.querySelector<HTMLElement>(`[data-agent="${newAgent.id}"]`);
    expect(row?.querySelector(".agentRow__name")?.textContent).toBe("Test Agent");
    expect(calls).toContainEqual(["detect_agent", { agentId: newAgent.id, currentApiKey: "sk-test" }]);

    const action = row!.querySelector<HTMLButtonElement>(".actionButton")!;
    expect(action.textContent).toBe("Connect Larkspan");
    await act(async () => action.click());
    await vi.waitFor(() => expect(calls.some(([cmd]) => cmd === "install_codex_config")).toBe(true));

    const install = calls.find(([cmd]) => cmd === "install_codex_config")![1];
    expect(install.options).toMatchObject({ agentId: newAgent.id, target: "native", apiKey: "sk-test", model: "gpt-6-astra" });
    await vi.waitFor(() => expect(container.querySelector("[role=dialog]")?.textContent).toMatch(/Connected/));
  });
});
