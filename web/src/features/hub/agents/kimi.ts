// Kimi Code: installed from a terminal, its written configuration trusted without detecting it
// again.
import type { AgentDescriptor } from "./descriptor";
import logo from "./logos/kimi.svg";

export const kimiCode: AgentDescriptor = {
  // The host's catalogue calls it "kimi-cli" and takes both; stored data and commands use this.
  id: "kimi-code",
  hostId: "kimi-cli",
  name: "Kimi Code",
  vendor: "Moonshot AI 官方 Agent 命令行",
  logo,
  fullBleed: true,
  supported: true,
  kind: "cli",
  profileEntry: { profile: "kimi-code", badge: "Kimi K3" },
  trustedWrite: "Kimi Code config written",
  slowNetworkNotice: false,
  tryable: true,
  download: {
    detectFirst: false,
    hintUntilFound: true,
    offerAfterConnect: true,
    awaiting: { titleKey: "banner.kimiInstallTerminalOpened", textKey: "banner.kimiInstallTerminalOpenedText" },
  },
};
