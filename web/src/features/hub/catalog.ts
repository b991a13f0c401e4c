// Lookups over the agents' descriptors (agents/registry.ts): the hub asks these, never an id.
import type { AgentDescriptor } from "./agents/descriptor";
import { CATALOG } from "./agents/registry";

export type { AgentDescriptor } from "./agents/descriptor";
export { CATALOG };

export const AGENT_IDS: readonly string[] = CATALOG.map((agent) => agent.id);
export const SUPPORTED_AGENTS = CATALOG.filter((agent) => agent.supported);

/** Selected until an action picks another: the first row. */
export const DEFAULT_AGENT = CATALOG[0].id;

export function catalogAgent(id: string): AgentDescriptor | undefined {
  return CATALOG.find((agent) => agent.id === id);
}

/** The agents whose descriptor has `rule`, in the hub's order. */
export function agentsWith(rule: (agent: AgentDescriptor) => unknown): string[] {
  return CATALOG.filter(rule).map((agent) => agent.id);
}

/** The one agent with `rule` (the fast-mode switch, the Codex summary), if any. */
export function agentWith(rule: (agent: AgentDescriptor) => unknown): string | undefined {
  return CATALOG.find(rule)?.id;
}

export function isDesktopAgent(id: string): boolean {
  return catalogAgent(id)?.kind === "desktop";
}

export function hasScenes(id: string): boolean {
  return catalogAgent(id)?.scenes !== undefined;
}

/** It takes part in the model-upgrade campaigns. */
export function inCampaigns(id: string): boolean {
  return catalogAgent(id)?.campaign !== undefined;
}

/** The other agent of a pair that shares one configuration on the machine, if any. */
export function configPartner(id: string): string | undefined {
  return catalogAgent(id)?.pairing?.partner;
}

/** The agent and, when their connection counts for both, its partner, in the hub's order. */
export function linkedAgents(id: string): string[] {
  const pairing = catalogAgent(id)?.pairing;
  if (!pairing?.linked) return [id];
  return agentsWith((agent) => agent.id === id || agent.id === pairing.partner);
}

/** The catalog's built-in name (telemetry uses it). */
export function builtInName(id: string): string {
  return catalogAgent(id)?.name ?? id;
}
