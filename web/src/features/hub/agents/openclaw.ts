// OpenClaw: coming soon.
import type { AgentDescriptor } from "./descriptor";
import logo from "./logos/openclaw.svg";

export const openclaw: AgentDescriptor = {
  id: "openclaw",
  name: "OpenClaw",
  vendor: "开源 Agent",
  logo,
  fullBleed: false,
  logoScale: 0.85,
  supported: false,
  kind: "cli",
  profileEntry: { profile: null, badge: null },
};
