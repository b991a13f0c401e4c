// Small helpers every hub flow uses: names, telemetry, console lines, the session's key.
import { i18n } from "../../../i18n";
import { shellStore } from "../../../lib/shell";
import { track } from "../../../lib/track";
import { builtInName } from "../catalog";
import type { Detection } from "../logic";

/** The display name from the text resources, else the catalog's built-in name. */
export function agentName(agentId: string): string {
  const key = `agents.${agentId}.name`;
  return i18n.exists(key) ? i18n.t(key) : builtInName(agentId);
}

/** Hub telemetry: `agentId` and the catalog's built-in `agentName` on every event. */
export function trackAgent(event: string, agentId: string, properties: Record<string, unknown> = {}): void {
  track(event, { agentId, agentName: builtInName(agentId), ...properties });
}

/** What a detection found, as hub telemetry reports it. */
export function detectionFacts(detection: Detection): Record<string, unknown> {
  return {
    platform: detection.platform,
    cliInstalled: detection.cliInstalled,
    desktopInstalled: detection.desktopInstalled,
    configExists: detection.configExists,
    configuredForLarkspan: detection.configuredForLarkspan === true,
    authExists: detection.authExists,
  };
}

export function consoleLine(level: "info" | "warn" | "error", scope: string, step: string, details: Record<string, unknown> = {}): void {
  console[level](`[${scope}] ${step}`, { ts: new Date().toISOString(), ...details });
}

export function apiKey(): string | undefined {
  return shellStore.get().session?.apiKey ?? undefined;
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
