// Gemini CLI: coming soon to the rows; the host can already try it.
import type { AgentDescriptor } from "./descriptor";
import logo from "./logos/gemini.svg";

export const geminiCli: AgentDescriptor = {
  id: "gemini-cli",
  name: "Gemini CLI",
  vendor: "Google 官方 Agent 命令行",
  logo,
  fullBleed: true,
  supported: false,
  kind: "cli",
  profileEntry: { profile: null, badge: null },
  tryable: true,
};
