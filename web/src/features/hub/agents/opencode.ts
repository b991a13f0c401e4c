// OpenCode: coming soon.
import type { AgentDescriptor } from "./descriptor";
import logo from "./logos/opencode.svg";

export const opencode: AgentDescriptor = {
  id: "opencode",
  name: "OpenCode",
  vendor: "开源 Agent",
  logo,
  fullBleed: false,
  logoScale: 0.85,
  supported: false,
  kind: "cli",
  profileEntry: { profile: null, badge: null },
};
