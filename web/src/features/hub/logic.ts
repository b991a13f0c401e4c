// Pure rules of the hub: what a detection means, which phase a row shows, which label and
// style its button has, and how a connect failure is classified.
import type { Detection } from "../../lib/agentRecords";
import type { VersionField } from "./agents/descriptor";
import { AGENT_IDS, catalogAgent, configPartner, isDesktopAgent } from "./catalog";
import { isDomesticModel, seriesOfModel } from "./profiles/profiles";

export type { Detection };

/**
 * The record says connected but the file sends the agent elsewhere ("changedOutside", with the
 * host it is sent to now) or holds another key (`otherKey`), or the record says disconnected but a
 * file holds Larkspan's address or key again ("writtenBack", naming the file).
 */
export type Drift = { kind: "changedOutside"; service: string; otherKey: boolean } | { kind: "writtenBack"; file: string };

export function driftOf(detection?: Detection | null): Drift | null {
  const drift = detection?.drift as { kind?: unknown; service?: unknown; otherKey?: unknown; file?: unknown } | null | undefined;
  if (!drift || typeof drift !== "object") return null;
  if (drift.kind === "changedOutside") {
    return { kind: "changedOutside", service: typeof drift.service === "string" ? drift.service : "", otherKey: drift.otherKey === true };
  }
  if (drift.kind === "writtenBack" && typeof drift.file === "string") return { kind: "writtenBack", file: drift.file };
  return null;
}

/**
 * The drift a row shows. Two agents of a pair share their files: the drift shows on the one
 * installed, and on both only when neither is.
 */
export function rowDrift(agentId: string, detection?: Detection | null, partnerDetection?: Detection | null): Drift | null {
  const drift = driftOf(detection);
  if (!drift || isInstalled(agentId, detection)) return drift;
  const partner = configPartner(agentId);
  return partner && isInstalled(partner, partnerDetection) ? null : drift;
}

export type Phase =
  | "idle"
  | "awaiting"
  | "installing"
  | "configuring"
  | "diagnosing"
  | "importing"
  | "restoring"
  | "installed"
  | "failed";

export const WORKING_PHASES: Phase[] = ["installing", "configuring", "diagnosing", "importing", "restoring"];

export function isWorking(phase: Phase): boolean {
  return WORKING_PHASES.includes(phase);
}

export function isInstalled(agentId: string, detection?: Detection | null): boolean {
  if (!detection) return false;
  return (isDesktopAgent(agentId) ? detection.desktopInstalled : detection.cliInstalled) === true;
}

/** A file of the agent's own does not count: only a Larkspan connection in it does. */
export function isConfiguredForLarkspan(detection?: Detection | null): boolean {
  return detection?.configuredForLarkspan === true;
}

export function isConnected(agentId: string, detection?: Detection | null): boolean {
  if (!detection || !isConfiguredForLarkspan(detection)) return false;
  if (catalogAgent(agentId)?.authFile && detection.authExists !== true) return false;
  return isInstalled(agentId, detection);
}

/** Connected with another account's key (for Codex the host reads the key from auth.json). */
export function hasKeyMismatch(agentId: string, detection?: Detection | null): boolean {
  return isConnected(agentId, detection) && detection?.keyMatchesCurrentContext === false;
}

export function rowPhase(
  agentId: string,
  transient: Phase | undefined,
  detection: Detection | undefined,
  disconnected: ReadonlySet<string>,
): Phase {
  if (disconnected.has(agentId) && (transient === undefined || transient === "installed")) return "idle";
  if (transient !== undefined && transient !== "idle") return transient;
  return isConnected(agentId, detection) ? "installed" : "idle";
}

export function notInstalledKnown(
  agentId: string,
  detection: Detection | undefined,
  dismissed: ReadonlySet<string>,
): boolean {
  const agent = catalogAgent(agentId);
  if (agent?.download?.hintUntilFound) return !isInstalled(agentId, detection);
  const supported = agent?.supported === true;
  return supported && !!detection && !isInstalled(agentId, detection) && !dismissed.has(agentId);
}

/**
 * `partner` is the detection of the agent sharing this one's configuration: a connection that
 * an installed partner uses was not left behind by this (not installed) agent.
 */
export function reconnectNeeded(
  agentId: string,
  detection: Detection | undefined,
  disconnected: ReadonlySet<string>,
  missingAfterConnect: boolean,
  partner?: Detection,
): boolean {
  if (disconnected.has(agentId)) return true;
  if (isInstalled(agentId, detection)) return false;
  if (missingAfterConnect) return true;
  const partnerId = configPartner(agentId);
  return isConfiguredForLarkspan(detection) && !(partnerId && isInstalled(partnerId, partner));
}

/** Agents first seen connected (or "installed") that are not in the order yet, appended in catalog order. */
export function extendConnectionOrder(
  order: readonly string[],
  phases: Readonly<Record<string, Phase>>,
  detections: Readonly<Record<string, Detection>>,
): string[] {
  const next = [...order];
  for (const id of AGENT_IDS) {
    if (next.includes(id)) continue;
    if (phases[id] === "installed" || isConnected(id, detections[id])) next.push(id);
  }
  return next;
}

/** Rows by connection order; the rest follow in catalog order. */
export function orderRows<T extends { id: string }>(agents: readonly T[], order: readonly string[]): T[] {
  const rank = (id: string) => {
    const index = order.indexOf(id);
    return index === -1 ? order.length + agents.findIndex((a) => a.id === id) : index;
  };
  return [...agents].sort((a, b) => rank(a.id) - rank(b.id));
}

const VERSION_PATTERN = /\d+(?:\.\d+)+(?:[-+][\w.-]+)?/;
const ALL_VERSION_FIELDS: readonly VersionField[] = ["desktopVersion", "cliVersion"];

export function versionText(agentId: string, detection?: Detection | null): string | null {
  if (!detection) return null;
  const fields = catalogAgent(agentId)?.versionFrom ?? ALL_VERSION_FIELDS;
  for (const source of fields.map((field) => detection[field])) {
    const match = typeof source === "string" ? VERSION_PATTERN.exec(source) : null;
    if (match) return `v${match[0]}`;
  }
  return null;
}

export type FailureKind = "config" | "network" | "unknown";

const CONFIG_FAILURE = /Could not parse Codex config|Generated Codex config was invalid TOML|Codex config features entry was not a table/i;
const NETWORK_FAILURE =
  /error sending request|failed to fetch|network (?:request failed|is unreachable)|connection (?:refused|reset|timed out)|connect timeout|timed out|timeout|failed to lookup address|ENOTFOUND|ECONNREFUSED|ECONNRESET|ETIMEDOUT|DNS|TLS|SSL certificate/i;

export function classifyFailure(message: string): FailureKind {
  if (CONFIG_FAILURE.test(message)) return "config";
  if (NETWORK_FAILURE.test(message)) return "network";
  return "unknown";
}

/** The resource key of the button label for a phase (key mismatch handled by the caller). */
export function actionLabelKey(agentId: string, phase: Phase, reconnect: boolean): string {
  switch (phase) {
    case "awaiting":
      return "agentRow.connect";
    case "installed":
      return isDesktopAgent(agentId) ? "agentRow.openApp" : "agentRow.openTerminal";
    case "idle":
      return reconnect ? "agentRow.reconnectCta" : "agentRow.connect";
    case "installing":
      return "agentRow.installing";
    case "configuring":
      return "agentRow.connecting";
    case "diagnosing":
      return "agentRow.diagnosing";
    case "importing":
      return "agentRow.importing";
    case "restoring":
      return "agentRow.restoring";
    case "failed":
      return "agentRow.reconnectCta";
  }
}

/** The current-scene tag of a connected agent with scenes: a resource key, or the model id itself. */
export function sceneTag(detection?: Detection | null): { key: string } | { text: string } | null {
  const scene = detection?.configuredScene;
  const model = detection?.configuredModel;
  if (scene === "openai-login") return { key: "connectSceneModal.sceneOpenaiLogin" };
  if (scene === "pellora-gpt") return { key: "connectSceneModal.sceneLarkspanGpt" };
  if (scene === "pellora-domestic" || scene === "pellora-deepseek") return { key: "agentRow.currentDomesticModel" };
  if (!model) return null;
  if (seriesOfModel(model) === "gpt") return { key: "modelSeriesModal.seriesGpt" };
  if (isDomesticModel(model) || /^(?:pellorarouter\/)?(?:deepseek-|kimi-|glm-)/.test(model)) {
    return { key: "agentRow.currentDomesticModel" };
  }
  return { text: model };
}

/** Progress toward the step target: one 120 ms tick. */
export function progressTick(current: number, step: number, total: number): number {
  const target = Math.min(96, Math.max(12, total > 0 ? (step / total) * 96 : 12));
  if (current >= target) return current;
  return Math.min(target, current + Math.max(0.18, (target - current) * 0.035));
}

/** Smoke test results that mean "insufficient balance" are not issues. */
export function insufficientBalance(result: {
  errorType?: string;
  errorCode?: number | null;
  status?: number;
  message?: string;
}): boolean {
  return (
    result.errorType === "insufficient_balance" ||
    result.errorCode === 402 ||
    result.status === 402 ||
    /insufficient balance|余额不足/i.test(result.message ?? "")
  );
}
