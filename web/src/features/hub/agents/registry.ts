// The agents the page knows, in the hub's order: one line each. The first is selected until an
// action picks another.
import { claudeCode, claudeDesktop } from "./claude";
import { codexCli, codexDesktop } from "./codex";
import type { AgentDescriptor } from "./descriptor";
import { geminiCli } from "./gemini";
import { kimiCode } from "./kimi";
import { openclaw } from "./openclaw";
import { opencode } from "./opencode";

export const CATALOG: readonly AgentDescriptor[] = [
  codexDesktop,
  claudeDesktop,
  claudeCode,
  codexCli,
  kimiCode,
  openclaw,
  geminiCli,
  opencode,
];
