// Codex: the desktop app and the CLI share one configuration and one key file, connect with a
// scene, and take part in the GPT upgrade campaigns.
import type { AgentDescriptor } from "./descriptor";
import logo from "./logos/codex.svg";

const CAMPAIGN = "2026-09-gpt-6-1-sol";

export const codexDesktop: AgentDescriptor = {
  id: "codex-desktop",
  name: "Codex 客户端",
  vendor: "OpenAI 官方 Agent 桌面版",
  logo,
  fullBleed: true,
  supported: true,
  kind: "desktop",
  versionFrom: ["desktopVersion"],
  profileEntry: { profile: "codex", badge: "GLM 5.3 flash (Ox Alpha)", defaultScene: "pellora-gpt" },
  authFile: true,
  pairing: { partner: "codex-cli", linked: true },
  scenes: { askFirst: true, showCurrent: true, keepModel: true },
  freeTrial: true,
  restoresHistory: true,
  restartName: "Codex",
  summary: true,
  download: { awaiting: { titleKey: "banner.codexDownloadStarted", installerHelp: true } },
  campaign: { fallbackId: CAMPAIGN, updateNow: true },
  fastMode: true,
  localization: true,
  texts: {
    disconnectItem: "agentRow.switchToSubscription",
    disconnectTitle: "disconnect.codexConfirmTitle",
    disconnectConfirm: "disconnect.codexConfirmBtn",
  },
};

export const codexCli: AgentDescriptor = {
  id: "codex-cli",
  name: "Codex 命令行",
  vendor: "OpenAI 官方 Agent 命令行",
  logo,
  fullBleed: true,
  supported: true,
  kind: "cli",
  profileEntry: { profile: "codex", badge: null, defaultScene: "pellora-gpt" },
  authFile: true,
  pairing: { partner: "codex-desktop", linked: true },
  scenes: {},
  restoresHistory: true,
  tryable: true,
  campaign: { fallbackId: CAMPAIGN },
};
