import { describe, expect, it } from "vitest";
import {
  actionLabelKey,
  classifyFailure,
  extendConnectionOrder,
  hasKeyMismatch,
  isConnected,
  notInstalledKnown,
  orderRows,
  progressTick,
  reconnectNeeded,
  rowPhase,
  sceneTag,
  versionText,
  type Detection,
  type Phase,
} from "./logic";
import { eachGives } from "../../../test/cases";

const cli = (fields: Partial<Detection> = {}): Detection => ({
  agentId: "x",
  cliInstalled: true,
  configExists: true,
  configuredForLarkspan: true,
  ...fields,
});
const none = new Set<string>();

describe("a first start: the user's own files, nothing connected", () => {
  // What the host reports for a home that holds the user's own Claude and Codex settings:
  // the files exist, hold no key of ours, and no Larkspan connection.
  const own = { configExists: true, keyMatchesCurrentContext: false };
  const firstStart: Array<[string, Detection]> = [
    ["claude-cli", { agentId: "claude-cli", cliInstalled: true, ...own }],
    ["claude-desktop", { agentId: "claude-desktop", desktopInstalled: false, ...own }],
    ["codex-cli", { agentId: "codex-cli", cliInstalled: true, authExists: true, configuredScene: "openai-login", ...own }],
    ["codex-desktop", { agentId: "codex-desktop", desktopInstalled: true, authExists: true, ...own, configuredForLarkspan: false }],
    ["kimi-code", { agentId: "kimi-code", cliInstalled: true, ...own }],
  ];

  it.each(firstStart)("%s shows Connect Larkspan, not connected, no reconnect, no key mismatch", (agent, detection) => {
    expect(isConnected(agent, detection)).toBe(false);
    expect(hasKeyMismatch(agent, detection)).toBe(false);
    const reconnect = reconnectNeeded(agent, detection, none, false);
    expect(reconnect).toBe(false);
    const phase = rowPhase(agent, undefined, detection, none);
    expect(phase).toBe("idle");
    expect(actionLabelKey(agent, phase, reconnect)).toBe("agentRow.connect");
  });
});

describe("predicates", () => {
  eachGives("connected(%s) = %s", isConnected, [
    ["claude-cli", cli(), true],
    ["claude-cli", cli({ cliInstalled: false }), false],
    ["claude-cli", cli({ configuredForLarkspan: undefined }), false], // an own file only
    ["claude-cli", cli({ configuredForLarkspan: false }), false],
    ["claude-desktop", cli(), false], // a desktop agent needs desktopInstalled
    ["claude-desktop", cli({ desktopInstalled: true }), true],
    ["codex-cli", cli(), false], // the Codex pair also needs its key file
    ["codex-cli", cli({ authExists: true }), true],
    ["codex-desktop", cli({ desktopInstalled: true, authExists: true }), true],
    ["kimi-code", undefined, false],
  ]);

  it("reports a key mismatch only for a connected agent", () => {
    expect(hasKeyMismatch("claude-cli", cli({ keyMatchesCurrentContext: false }))).toBe(true);
    expect(hasKeyMismatch("claude-cli", cli({ keyMatchesCurrentContext: undefined }))).toBe(false);
    expect(hasKeyMismatch("claude-cli", cli({ cliInstalled: false, keyMatchesCurrentContext: false }))).toBe(false);
    expect(hasKeyMismatch("codex-cli", cli({ authExists: true, keyMatchesCurrentContext: false }))).toBe(true);
    expect(hasKeyMismatch("codex-cli", cli({ authExists: true, keyMatchesCurrentContext: true }))).toBe(false);
  });

  it.each<[string, Phase | undefined, Detection | undefined, string[], Phase]>([
    ["no detection", undefined, undefined, [], "idle"],
    ["connected", undefined, cli(), [], "installed"],
    ["transient wins", "configuring", cli(), [], "configuring"],
    ["idle entry falls back to detection", "idle", cli(), [], "installed"],
    ["disconnected beats detection", undefined, cli(), ["claude-cli"], "idle"],
    ["disconnected beats installed", "installed", cli(), ["claude-cli"], "idle"],
    ["disconnected keeps a working phase", "restoring", cli(), ["claude-cli"], "restoring"],
    ["failed", "failed", undefined, [], "failed"],
  ])("row phase: %s", (_name, transient, detection, disconnected, expected) => {
    expect(rowPhase("claude-cli", transient, detection, new Set(disconnected))).toBe(expected);
  });

  it("knows Kimi Code is missing before any detection; others need one and an undismissed hint", () => {
    expect(notInstalledKnown("kimi-code", undefined, none)).toBe(true);
    expect(notInstalledKnown("claude-cli", undefined, none)).toBe(false);
    expect(notInstalledKnown("claude-cli", cli({ cliInstalled: false }), none)).toBe(true);
    expect(notInstalledKnown("claude-cli", cli({ cliInstalled: false }), new Set(["claude-cli"]))).toBe(false);
    expect(notInstalledKnown("gemini-cli", cli({ cliInstalled: false }), none)).toBe(false);
  });

  it.each([
    ["disconnected", cli(), ["claude-cli"], false, true],
    ["installed and connected", cli(), [], false, false],
    ["missing after connect", cli({ cliInstalled: false, configExists: false, configuredForLarkspan: false }), [], true, true],
    ["our connection left behind", cli({ cliInstalled: false }), [], false, true],
    ["only the user's own file", cli({ cliInstalled: false, configuredForLarkspan: undefined }), [], false, false],
    ["nothing at all", cli({ cliInstalled: false, configExists: false, configuredForLarkspan: false }), [], false, false],
  ] as const)("reconnect needed: %s", (_name, detection, disconnected, missing, expected) => {
    expect(reconnectNeeded("claude-cli", detection, new Set(disconnected), missing)).toBe(expected);
  });

  it.each([
    // Claude Code CLI connected: the shared settings hold our connection.
    ["the installed partner uses it", { agentId: "claude-cli", cliInstalled: true }, false],
    ["the partner is gone as well", { agentId: "claude-cli", cliInstalled: false }, true],
    ["the partner was never detected", undefined, true],
  ] as const)("a not-installed Claude Desktop over the shared connection: %s", (_name, partner, expected) => {
    const desktop: Detection = { agentId: "claude-desktop", desktopInstalled: false, configExists: true, configuredForLarkspan: true };
    expect(reconnectNeeded("claude-desktop", desktop, none, false, partner)).toBe(expected);
    expect(reconnectNeeded("claude-desktop", desktop, none, true, partner)).toBe(true); // it was connected itself
  });
});

describe("labels", () => {
  eachGives("%s in %s (reconnect %s) reads %s", actionLabelKey, [
    ["claude-cli", "installed", false, "agentRow.openTerminal"],
    ["codex-desktop", "installed", false, "agentRow.openApp"],
    ["claude-cli", "idle", false, "agentRow.connect"],
    ["claude-cli", "idle", true, "agentRow.reconnectCta"],
    ["claude-cli", "awaiting", true, "agentRow.connect"],
    ["claude-cli", "failed", false, "agentRow.reconnectCta"],
    ["claude-cli", "restoring", false, "agentRow.restoring"],
  ]);

  it.each([
    [{ configuredScene: "openai-login" }, { key: "connectSceneModal.sceneOpenaiLogin" }],
    [{ configuredScene: "pellora-gpt", configuredModel: "deepseek-flash" }, { key: "connectSceneModal.sceneLarkspanGpt" }],
    [{ configuredScene: "pellora-deepseek" }, { key: "agentRow.currentDomesticModel" }],
    [{ configuredModel: "gpt-5.5" }, { key: "modelSeriesModal.seriesGpt" }],
    [{ configuredModel: "pellorarouter/glm-9" }, { key: "agentRow.currentDomesticModel" }],
    [{ configuredModel: "o4-mini" }, { text: "o4-mini" }],
    [{}, null],
  ])("scene tag for %j", (fields, expected) => {
    expect(sceneTag({ agentId: "codex-desktop", ...fields })).toEqual(expected);
  });

  it.each([
    ["claude-cli", { cliVersion: "2.1.3 (Claude Code)" }, "v2.1.3"],
    ["claude-cli", { cliVersion: "2.1.348" }, "v2.1.348"],
    ["claude-cli", { desktopVersion: "build 1.2.0-rc.1", cliVersion: "9.9.9" }, "v1.2.0-rc.1"],
    ["codex-desktop", { cliVersion: "0.61.0" }, null], // the desktop app reads only its own version
    ["kimi-code", { cliVersion: "unknown" }, null],
  ])("version of %s from %j", (agent, fields, expected) => {
    expect(versionText(agent, { agentId: agent, ...fields })).toBe(expected);
  });
});

describe("connect failure kinds", () => {
  eachGives("%s → %s", classifyFailure, [
    ["Could not parse Codex config: expected '='", "config"],
    ["generated codex config was INVALID TOML", "config"],
    ["error sending request for url (http://x/v1)", "network"],
    ["TypeError: Failed to fetch", "network"],
    ["connection refused", "network"],
    ["getaddrinfo ENOTFOUND api.example", "network"],
    ["Not a directory (os error 20)", "unknown"],
    ["Browser sign-in returned no account", "unknown"],
  ]);
});

describe("connection order", () => {
  const agents = ["codex-desktop", "claude-desktop", "claude-cli", "codex-cli", "kimi-code"].map((id) => ({ id }));

  it("appends newly connected agents in catalog order and never drops one", () => {
    const first = extendConnectionOrder([], { "kimi-code": "installed" }, { "claude-cli": cli() });
    expect(first).toEqual(["claude-cli", "kimi-code"]);
    // Later the first one is disconnected: it keeps its place.
    expect(extendConnectionOrder(first, {}, {})).toEqual(["claude-cli", "kimi-code"]);
    expect(orderRows(agents, first).map((a) => a.id)).toEqual([
      "claude-cli", "kimi-code", "codex-desktop", "claude-desktop", "codex-cli",
    ]);
  });
});

describe("small rules", () => {
  it("creeps toward the step target without passing it", () => {
    expect(progressTick(0, 1, 4)).toBeCloseTo(0.84); // target 24: (24 - 0) × 0.035
    expect(progressTick(23.9, 1, 4)).toBe(24);
    expect(progressTick(50, 1, 4)).toBe(50);
    expect(progressTick(0, 1, 100)).toBeCloseTo(0.42); // target floors at 12
  });
});
