// The agents the page knows, in display order. Display names come from the text resources;
// `name` and `vendor` here are the fallbacks.
import claudeLogo from "./assets/claude.svg";
import codexLogo from "./assets/codex.svg";
import geminiLogo from "./assets/gemini.svg";
import kimiLogo from "./assets/kimi.svg";
import openclawLogo from "./assets/openclaw.svg";
import opencodeLogo from "./assets/opencode.svg";

export type AgentId =
  | "codex-desktop"
  | "claude-desktop"
  | "claude-cli"
  | "codex-cli"
  | "kimi-code"
  | "openclaw"
  | "gemini-cli"
  | "opencode";

export interface CatalogAgent {
  id: AgentId;
  name: string;
  vendor: string;
  logo: string;
  fullBleed: boolean;
  logoScale?: number;
  supported: boolean;
}

export const CATALOG: readonly CatalogAgent[] = [
  { id: "codex-desktop", name: "Codex 客户端", vendor: "OpenAI 官方 Agent 桌面版", logo: codexLogo, fullBleed: true, supported: true },
  { id: "claude-desktop", name: "Claude 客户端", vendor: "Anthropic 官方 Agent 桌面版", logo: claudeLogo, fullBleed: false, logoScale: 0.92, supported: true },
  { id: "claude-cli", name: "Claude Code 命令行", vendor: "Anthropic 官方 Agent 命令行", logo: claudeLogo, fullBleed: false, logoScale: 0.95, supported: true },
  { id: "codex-cli", name: "Codex 命令行", vendor: "OpenAI 官方 Agent 命令行", logo: codexLogo, fullBleed: true, supported: true },
  { id: "kimi-code", name: "Kimi Code", vendor: "Moonshot AI 官方 Agent 命令行", logo: kimiLogo, fullBleed: true, supported: true },
  { id: "openclaw", name: "OpenClaw", vendor: "开源 Agent", logo: openclawLogo, fullBleed: false, logoScale: 0.85, supported: false },
  { id: "gemini-cli", name: "Gemini CLI", vendor: "Google 官方 Agent 命令行", logo: geminiLogo, fullBleed: true, supported: false },
  { id: "opencode", name: "OpenCode", vendor: "开源 Agent", logo: opencodeLogo, fullBleed: false, logoScale: 0.85, supported: false },
];

export const AGENT_IDS: readonly string[] = CATALOG.map((agent) => agent.id);
export const SUPPORTED_AGENTS = CATALOG.filter((agent) => agent.supported);

export function catalogAgent(id: string): CatalogAgent | undefined {
  return CATALOG.find((agent) => agent.id === id);
}

export const DESKTOP_AGENTS = ["codex-desktop", "claude-desktop"];
export const CODEX_PAIR = ["codex-desktop", "codex-cli"];

export function isDesktopAgent(id: string): boolean {
  return DESKTOP_AGENTS.includes(id);
}

export function isCodexPair(id: string): boolean {
  return CODEX_PAIR.includes(id);
}

const CLAUDE_PAIR = ["claude-desktop", "claude-cli"];

/** The other agent of a pair that shares one configuration on the machine, if any. */
export function configPartner(id: string): string | undefined {
  const pair = [CODEX_PAIR, CLAUDE_PAIR].find((members) => members.includes(id));
  return pair?.find((member) => member !== id);
}

/** The catalog's built-in name (telemetry uses it). */
export function builtInName(id: string): string {
  return catalogAgent(id)?.name ?? id;
}
