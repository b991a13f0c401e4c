// Rows and dialogs as the user sees them, rendered with the hub's real store, rules and flows.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { changeLanguage, initI18n } from "../../../i18n";
import { setSession } from "../../../lib/shell";
import { setTelemetrySink } from "../../../lib/track";
import { CATALOG } from "../catalog";
import type { Detection } from "../logic";
import { rebuildCampaignMemory } from "../profiles/profiles";
import { connect } from "../flows/connect";
import { disconnect } from "../flows/disconnect";
import { closeTry, tryAgent } from "../flows/tryAgent";
import { resetHub, setPhase, storeDetection } from "../state/hubStore";
import { AgentRow } from "./AgentRow";
import { HubDialogs } from "./dialogs/HubDialogs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Visibility is under the test's control: `show(element)` makes it fully visible.
const observers: Array<{ callback: IntersectionObserverCallback; elements: Set<Element> }> = [];
class FakeIntersectionObserver {
  private entry: { callback: IntersectionObserverCallback; elements: Set<Element> };
  constructor(callback: IntersectionObserverCallback) {
    this.entry = { callback, elements: new Set() };
    observers.push(this.entry);
  }
  observe(element: Element) {
    this.entry.elements.add(element);
  }
  disconnect() {
    this.entry.elements.clear();
  }
}
function show(element: Element): void {
  for (const { callback, elements } of [...observers]) {
    if (!elements.has(element)) continue;
    callback([{ target: element, intersectionRatio: 1 } as unknown as IntersectionObserverEntry], {} as IntersectionObserver);
  }
}

let events: Array<{ event: string; properties: Record<string, unknown> }>;
let container: HTMLDivElement;
let root: Root;

function setPlatform(platform: string): void {
  Object.defineProperty(navigator, "platform", { value: platform, configurable: true });
  rebuildCampaignMemory();
}

type Handler = (args: Record<string, unknown>) => unknown;
function fakeHost(handlers: Record<string, Handler>): void {
  (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => (handlers[cmd] ? handlers[cmd](args) : null),
  };
}

async function renderDialogs(): Promise<string> {
  await act(async () => root.render(<HubDialogs />));
  return document.querySelector("[role=dialog]")?.textContent ?? "";
}

async function renderRow(agentId: string): Promise<HTMLElement> {
  const agent = CATALOG.find((entry) => entry.id === agentId)!;
  await act(async () => root.render(<AgentRow agent={agent} />));
  return container.querySelector(".agentRow") as HTMLElement;
}

const button = (row: HTMLElement, text: string) =>
  [...row.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;

beforeAll(async () => {
  await initI18n("en-US");
  (window as unknown as { IntersectionObserver: unknown }).IntersectionObserver = FakeIntersectionObserver;
});

beforeEach(() => {
  localStorage.clear();
  resetHub();
  setPlatform("Linux x86_64");
  observers.length = 0;
  events = [];
  setTelemetrySink((event, properties) => events.push({ event, properties }));
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  setTelemetrySink(null);
});

const connectedCodexDesktop: Detection = {
  agentId: "codex-desktop",
  desktopInstalled: true,
  configExists: true,
  configuredForLarkspan: true,
  authExists: true,
  keyMatchesCurrentContext: true,
};

describe("a first start with the user's own files", () => {
  it.each([
    ["claude-cli", { agentId: "claude-cli", cliInstalled: true, configExists: true, keyMatchesCurrentContext: false }, /Version unavailable/],
    ["claude-desktop", { agentId: "claude-desktop", desktopInstalled: false, configExists: true, keyMatchesCurrentContext: false }, /^Not installed\. Download first$/],
    ["codex-cli", { agentId: "codex-cli", cliInstalled: true, configExists: true, authExists: true, configuredScene: "openai-login" }, /Version unavailable/],
  ] as Array<[string, Detection, RegExp]>)("%s offers Connect Larkspan", async (agentId, detection, versionLine) => {
    storeDetection(detection);
    const row = await renderRow(agentId);
    expect(row.querySelector("[data-testid=version-line]")?.textContent).toMatch(versionLine);
    const action = row.querySelector(".actionButton")!;
    expect(action.textContent).toBe("Connect Larkspan");
    expect(action.className).not.toMatch(/failed/);
    expect(row.querySelector(".splitButton")).toBeNull();
  });
});

describe("after Claude Code CLI is connected", () => {
  it("a not-installed Claude Desktop, sharing its settings, still offers Connect Larkspan", async () => {
    const connected = { configExists: true, configuredForLarkspan: true, keyMatchesCurrentContext: true };
    storeDetection({ agentId: "claude-cli", cliInstalled: true, ...connected });
    storeDetection({ agentId: "claude-desktop", desktopInstalled: false, ...connected });
    const row = await renderRow("claude-desktop");
    expect(row.querySelector("[data-testid=version-line]")?.textContent).toBe("Not installed. Download first");
    const action = row.querySelector(".actionButton")!;
    expect(action.textContent).toBe("Connect Larkspan");
    expect(action.className).not.toMatch(/failed/);
  });
});

describe("row details", () => {
  it("shows the version the host reads from the installed files", async () => {
    storeDetection({ agentId: "claude-cli", cliInstalled: true, cliVersion: "2.1.348" });
    const row = await renderRow("claude-cli");
    expect(row.querySelector("[data-testid=version-line]")?.textContent).toBe("v2.1.348");
  });

  it("names an agent file the host cannot read, in place of the install hint", async () => {
    const path = "/h/.codex/auth.json";
    storeDetection({ agentId: "codex-cli", cliInstalled: false, configExists: true, unreadableFiles: [path] });
    const row = await renderRow("codex-cli");
    expect(row.querySelector("[data-testid=unreadable-file]")?.textContent).toBe(
      `${path} cannot be read: it is not an ordinary file, or it is too large. Larkspan leaves it alone.`,
    );
    storeDetection({ agentId: "codex-cli", cliInstalled: false, configExists: true });
    expect((await renderRow("codex-cli")).querySelector("[data-testid=unreadable-file]")).toBeNull();
  });

  it("offers Switch Scene on connected Codex Desktop even when no scene tag can be named", async () => {
    storeDetection(connectedCodexDesktop);
    setPhase("codex-desktop", "installed");
    const row = await renderRow("codex-desktop");
    expect(row.querySelector("[data-testid=scene-tag]")).toBeNull();
    expect(button(row, "Switch Scene")).not.toBeNull();
  });

  it.each([
    ["connected, split button", "installed" as const],
    ["not connected, single button", undefined],
  ])("reports the model-update exposure of the Update Model button (%s), not of the badge link", async (_name, phase) => {
    setPlatform("Win32"); // the embedded campaigns run on Windows and macOS
    storeDetection(phase ? connectedCodexDesktop : { agentId: "codex-desktop", desktopInstalled: true });
    if (phase) setPhase("codex-desktop", phase);
    const row = await renderRow("codex-desktop");
    const exposed = () => events.filter((e) => e.event === "desktop.agent_model_update_exposed");
    const updateNow = button(row, "Update now");
    expect(updateNow).not.toBeNull();
    show(updateNow!);
    expect(exposed()).toEqual([]);
    const updateModel = button(row, "Update Model");
    expect(updateModel).not.toBeNull();
    show(updateModel!);
    expect(exposed()).toHaveLength(1);
    expect(exposed()[0].properties).toMatchObject({ agentId: "codex-desktop", source: "agent_row" });
  });
});

describe("dialogs", () => {
  const claude = { agentId: "claude-cli", cliInstalled: true, configExists: true, configuredForLarkspan: true };
  beforeEach(() => setSession({ apiKey: "sk-test" }));

  it("says where the old file is when an unreadable one was replaced", async () => {
    fakeHost({
      install_codex_config: () => ({
        configPath: "/h/.claude/settings.json",
        backupPath: "/h/.claude/settings.json.bak.1700000000",
        replacedUnparsable: true,
      }),
      detect_agent: () => claude,
    });
    await connect("claude-cli");
    const text = await renderDialogs();
    expect(text).toContain("Larkspan is now connected to Claude Code CLI");
    expect(text).toContain(
      "Your old configuration file could not be read, so Larkspan replaced it. The old file is kept at /h/.claude/settings.json.bak.1700000000.",
    );
  });

  it("says nothing about a replaced file after an ordinary connect", async () => {
    fakeHost({ install_codex_config: () => ({ backupPath: "/h/.claude/settings.json.bak.1" }), detect_agent: () => claude });
    await connect("claude-cli");
    expect(await renderDialogs()).not.toContain("could not be read");
  });

  const SETTINGS = "/h/.claude/settings.json";
  it.each([
    ["a restored file", { ok: true, restoredFrom: `${SETTINGS}.bak.1` }, ["Your own configuration is back."], ["kept", "not kept"]],
    ["nothing to restore", { ok: false, message: "no backup found" }, [], ["Your own configuration is back.", "kept"]],
    [
      "a merge",
      { ok: true, keptChanges: 2, files: [{ outcome: "merged", path: SETTINGS, restoredFrom: `${SETTINGS}.bak.1`, keptAt: `${SETTINGS}.bak.2`, keptChanges: 2 }] },
      ["Your own configuration is back.", "2 changes made while Larkspan was connected were kept."],
      ["not kept", "could not"],
    ],
    [
      "a single kept change",
      { ok: true, keptChanges: 1, files: [{ outcome: "merged", path: SETTINGS, restoredFrom: null, keptAt: null, keptChanges: 1 }] },
      ["1 change made while Larkspan was connected was kept."],
      ["changes made"],
    ],
    [
      "changes that could not be merged",
      { ok: true, keptChanges: 0, files: [{ outcome: "notMerged", path: SETTINGS, restoredFrom: `${SETTINGS}.bak.1`, keptAt: `${SETTINGS}.bak.7` }] },
      [
        `The changes made to ${SETTINGS} while Larkspan was connected could not be merged, so your version from before is back.`,
        `The file as it was is kept at ${SETTINGS}.bak.7.`,
      ],
      ["were kept", "Your own configuration is back."],
    ],
    [
      "a file that no longer parsed",
      { ok: true, files: [{ outcome: "unparsable", path: SETTINGS, restoredFrom: `${SETTINGS}.bak.1`, keptAt: `${SETTINGS}.bak.7` }] },
      [`${SETTINGS} could no longer be read`, `kept at ${SETTINGS}.bak.7.`],
      [],
    ],
    [
      "a file deleted while connected",
      { ok: true, files: [{ outcome: "deletedWhileConnected", path: SETTINGS, restoredFrom: `${SETTINGS}.bak.1`, keptAt: null }] },
      [`${SETTINGS} was deleted while Larkspan was connected`],
      ["kept at"],
    ],
    [
      "a lost backup",
      { ok: false, files: [{ outcome: "backupMissing", path: SETTINGS, restoredFrom: null, keptAt: `${SETTINGS}.bak.7` }] },
      [`The backup of ${SETTINGS} from before you connected is missing`, `kept at ${SETTINGS}.bak.7.`],
      ["Your own configuration is back."],
    ],
    [
      "a change to one of our keys",
      {
        ok: true,
        keptChanges: 0,
        files: [{ outcome: "restored", path: SETTINGS, restoredFrom: `${SETTINGS}.bak.1`, keptAt: `${SETTINGS}.bak.7`, overridden: ["env.ANTHROPIC_BASE_URL"] }],
      },
      [`Your change to env.ANTHROPIC_BASE_URL was replaced by your own earlier value; the file as it was is kept at ${SETTINGS}.bak.7.`],
      ["could not"],
    ],
    [
      "a file that still holds the connection",
      { ok: false, message: "no backup found", files: [{ outcome: "noBackup", path: SETTINGS, restoredFrom: null, keptAt: null }] },
      [`${SETTINGS} still holds Larkspan's connection`],
      ["Your own configuration is back.", "kept at"],
    ],
  ])("after %s the disconnected dialog says what the user has back", async (_name, answer, shown, hidden) => {
    fakeHost({ restore_agent_config: () => answer, detect_agent: () => ({ ...claude, configuredForLarkspan: false }) });
    storeDetection(claude);
    await disconnect("claude-cli");
    const text = await renderDialogs();
    expect(text).toContain("Disconnected from Larkspan.");
    for (const line of shown) expect(text).toContain(line);
    for (const line of hidden) expect(text).not.toContain(line);
  });

  it("says it in Chinese too", async () => {
    await act(() => changeLanguage("zh-CN"));
    try {
      fakeHost({
        restore_agent_config: () => ({
          ok: true,
          keptChanges: 4,
          files: [
            { outcome: "notMerged", path: SETTINGS, restoredFrom: `${SETTINGS}.bak.1`, keptAt: `${SETTINGS}.bak.7`, overridden: ["model"] },
          ],
        }),
        detect_agent: () => ({ ...claude, configuredForLarkspan: false }),
      });
      storeDetection(claude);
      await disconnect("claude-cli");
      const text = await renderDialogs();
      expect(text).toContain("已保留接入期间所做的 4 处修改。");
      expect(text).toContain(`你对 model 的修改已被你自己先前的值替换；断开前的文件保留在 ${SETTINGS}.bak.7。`);
      expect(text).toContain(`接入期间对 ${SETTINGS} 所做的修改无法合并`);
      expect(text).toContain(`断开前的文件保留在 ${SETTINGS}.bak.7。`);
    } finally {
      await act(() => changeLanguage("en-US"));
    }
  });

  it("shows why a restore failed", async () => {
    const reason = "No space left on device (os error 28)";
    fakeHost({ restore_agent_config: () => Promise.reject(reason) });
    storeDetection(claude);
    await disconnect("claude-cli");
    const text = await renderDialogs();
    expect(text).toContain("Disconnect failed");
    expect(text).toContain(reason);
    expect(text).not.toContain("Nothing needed restoring");
  });
});

describe("trying an agent", () => {
  const key = "sk-test-session-key";
  beforeEach(() => setSession({ apiKey: key }));
  const tryEvents = () => events.filter((e) => e.event.startsWith("desktop.agent_try_"));

  it.each([
    {
      name: "a reply through Larkspan shows the reply, the time and the model",
      platform: "Linux x86_64",
      answer: { ok: true, reason: null, reply: "Ready", durationMs: 4200, exitCode: 0, conflicts: [], log: "", model: "kimi-k3", checked: ["configuration", "environment"] },
      shows: ["Kimi Code Works", "Ready", "Time: 4.2 s", "Model: kimi-k3", "its configuration points to Larkspan, no environment variable overrides it"],
      event: "desktop.agent_try_succeeded",
    },
    {
      name: "a variable that routes elsewhere is named with a fix in the shell profile",
      platform: "Linux x86_64",
      answer: {
        ok: false,
        reason: "not_through_larkspan",
        reply: "Ready",
        durationMs: 900,
        exitCode: 0,
        conflicts: [
          { varName: "KIMI_MODEL_NAME", varValue: "k2", sourcePath: "Process Environment" },
          { varName: "KIMI_API_KEY", varValue: "sk-o…", sourcePath: "Process Environment" },
        ],
        log: "using [hidden]",
        model: null,
        variable: "KIMI_API_KEY",
      },
      shows: [
        "Try Failed",
        "Kimi Code answered, but not through Larkspan. KIMI_API_KEY sends its requests elsewhere.",
        "using [hidden]",
        "KIMI_API_KEY is set (Current process environment)",
        "Fix: remove KIMI_API_KEY from your shell startup file (such as ~/.profile), then restart Larkspan.",
      ],
      event: "desktop.agent_try_failed",
    },
    {
      name: "a user variable on Windows gets the PowerShell line that removes it",
      platform: "Win32",
      answer: {
        ok: false,
        reason: "exited",
        exitCode: 1,
        conflicts: [{ varName: "KIMI_BASE_URL", varValue: "http://x", sourcePath: "HKEY_CURRENT_USER\\Environment" }],
        log: "401 Unauthorized",
      },
      shows: ["Kimi Code stopped with exit code 1.", "401 Unauthorized", '[Environment]::SetEnvironmentVariable("KIMI_BASE_URL", $null, "User")'],
      event: "desktop.agent_try_failed",
    },
    {
      name: "an answer the page cannot read says the try could not be run",
      platform: "Linux x86_64",
      answer: "garbage",
      shows: ["Try Failed", "The try could not be run."],
      event: "desktop.agent_try_failed",
    },
  ])("$name", async ({ platform, answer, shows, event }) => {
    setPlatform(platform);
    const sent: Array<Record<string, unknown>> = [];
    fakeHost({ try_agent: (args) => (sent.push(args), answer) });
    await act(async () => tryAgent("kimi-code", "agent_row"));
    const text = await renderDialogs();
    for (const part of shows) expect(text).toContain(part);
    expect(sent).toEqual([{ agentId: "kimi-code", apiKey: key }]);
    expect(tryEvents().map((e) => e.event)).toEqual(["desktop.agent_try_started", event]);
    // What the agent printed never leaves the computer.
    expect(JSON.stringify(tryEvents())).not.toMatch(/Ready|hidden|Unauthorized/);
  });

  it("shows progress, and a cancel ends the agent and drops its late answer", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const cancels: unknown[] = [];
    fakeHost({
      try_agent: () => new Promise((resolve) => (answer = resolve)),
      try_agent_cancel: (args) => (cancels.push(args), { cancelled: true }),
    });
    let running: Promise<void> = Promise.resolve();
    await act(async () => {
      running = tryAgent("claude-cli", "diagnose");
    });
    expect(await renderDialogs()).toContain("Trying Claude Code CLI");
    const cancel = [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === "Cancel") as HTMLButtonElement;
    await act(async () => cancel.click());
    expect(cancels).toEqual([{ agentId: "claude-cli" }]);
    await act(async () => {
      answer({ ok: false, reason: "cancelled", reply: "", durationMs: 10, exitCode: null, conflicts: [], log: "" });
      await running;
    });
    expect(await renderDialogs()).toBe("");
    await act(async () => closeTry()); // nothing runs: no second cancel
    expect(cancels).toHaveLength(1);
  });
});
