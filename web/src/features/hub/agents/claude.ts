// Claude: the desktop app and Claude Code share one configuration; both offer the setup guide
// of the Claude upgrade campaigns, which is about the desktop app.
import type { AgentDescriptor } from "./descriptor";
import logo from "./logos/claude.svg";

const CAMPAIGN = "2026-09-claude-sonnet-5-5";
const DESKTOP = "claude-desktop";

export const claudeDesktop: AgentDescriptor = {
  id: DESKTOP,
  name: "Claude 客户端",
  vendor: "Anthropic 官方 Agent 桌面版",
  logo,
  fullBleed: false,
  logoScale: 0.92,
  supported: true,
  kind: "desktop",
  profileEntry: { profile: "claude-desktop", badge: null },
  pairing: { partner: "claude-cli" },
  restartName: "Claude",
  launchNotFound: { match: "Claude app was not found", textKey: "banner.claudeNotFound" },
  campaign: { fallbackId: CAMPAIGN, guide: DESKTOP },
};

export const claudeCode: AgentDescriptor = {
  id: "claude-cli",
  name: "Claude Code 命令行",
  vendor: "Anthropic 官方 Agent 命令行",
  logo,
  fullBleed: false,
  logoScale: 0.95,
  supported: true,
  kind: "cli",
  profileEntry: { profile: "claude-cli", badge: null },
  pairing: { partner: DESKTOP },
  figmaPlugin: true,
  tryable: true,
  campaign: { fallbackId: CAMPAIGN, guide: DESKTOP },
};
