// The detection cycle: all agents at once, one agent, and the Codex summary on entry.
import { i18n } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { invoke } from "../../../lib/invoke";
import { platformName } from "../../../lib/settings";
import { showBanner } from "../../../lib/shell";
import { agentWith, configPartner, DEFAULT_AGENT, SUPPORTED_AGENTS } from "../catalog";
import { isConnected, isInstalled, rowDrift, type Detection } from "../logic";
import { hub, setMissing, setPhase, storeDetection } from "../state/hubStore";
import { apiKey, trackAgent } from "./common";

function accept(agentId: string, detection: Detection): Detection {
  const record = { ...detection, agentId: detection.agentId || agentId };
  // Told once per row that comes to show a drift.
  const { detections } = hub();
  const partner = detections[configPartner(agentId) ?? ""];
  const drift = rowDrift(agentId, record, partner)?.kind;
  if (drift && drift !== rowDrift(agentId, detections[agentId], partner)?.kind) {
    trackAgent("desktop.agent_drift_detected", agentId, { kind: drift });
  }
  storeDetection(record);
  if (isInstalled(agentId, record)) setMissing(agentId, false);
  // A row shown connected because of this session's last connect or launch gives way to what
  // is on disk now; a running flow sets its own phase when it ends.
  const state = hub();
  if (!state.busy && state.phases[agentId] === "installed" && !isConnected(agentId, record)) {
    setPhase(agentId, "idle");
  }
  return record;
}

export async function refreshAgent(agentId: string): Promise<Detection> {
  const detection = await invoke("detect_agent", { agentId, currentApiKey: apiKey() });
  return accept(agentId, detection);
}

/** Every supported agent at once; a failure keeps that agent's previous result, silently. */
export async function refreshAll(): Promise<void> {
  await Promise.allSettled(SUPPORTED_AGENTS.map(({ id }) => refreshAgent(id)));
}

/** The hub's agents among the host's ids; agents the hub does not list are left out. */
function hubIds(hostIds: readonly string[]): string[] {
  return SUPPORTED_AGENTS.filter((agent) => hostIds.includes(agent.hostId ?? agent.id)).map(({ id }) => id);
}

// Agents whose files changed while a flow ran: detected once it has ended, against the state
// it left, so that the flow's own writes are never taken for someone else's.
const deferred = new Set<string>();

/** Files or programs of these agents changed on disk ("all": changes may have been missed). */
export function agentFilesChanged(hostIds: readonly string[] | "all"): void {
  const ids = hostIds === "all" ? SUPPORTED_AGENTS.map(({ id }) => id) : hubIds(hostIds);
  ids.forEach((id) => deferred.add(id));
  runDeferredDetections();
}

/** Detects the agents that changed meanwhile, once no flow runs. */
export function runDeferredDetections(): void {
  if (hub().busy || deferred.size === 0) return;
  const ids = [...deferred];
  deferred.clear();
  ids.forEach((id) => void refreshAgent(id).catch(() => undefined));
}

/** The agent the Codex summary is about: its telemetry names it. */
const SUMMARY_AGENT = agentWith((agent) => agent.summary) ?? DEFAULT_AGENT;

/** `detect_codex`; a failure shows "Failed to detect Codex". */
export async function detectCodex(recordTelemetry = false): Promise<void> {
  if (recordTelemetry) trackAgent("desktop.agent_detect_started", SUMMARY_AGENT, { source: "main_entry", platform: platformName() });
  try {
    const summary = await invoke("detect_codex");
    if (recordTelemetry) {
      trackAgent("desktop.agent_detect_completed", SUMMARY_AGENT, {
        agentName: "Codex",
        source: "main_entry",
        platform: summary?.platform ?? platformName(),
        nativeAvailable: summary?.native?.available ?? false,
        cliInstalled: summary?.native?.cliInstalled ?? false,
        desktopInstalled: summary?.native?.desktopInstalled ?? false,
        configExists: summary?.native?.configExists ?? false,
        wslAvailable: summary?.wsl?.available ?? false,
      });
    }
  } catch (error) {
    if (recordTelemetry) {
      trackAgent("desktop.agent_detect_failed", SUMMARY_AGENT, { source: "main_entry", errorMessage: errorText(error) });
    }
    showBanner({ kind: "error", title: i18n.t("banner.detectCodexFailed"), text: errorText(error) });
  }
}

/** For the organisation switch: the agents connected with the current key. */
export async function connectedWithCurrentKey(): Promise<string[]> {
  const key = apiKey();
  const results = await Promise.allSettled(
    SUPPORTED_AGENTS.map(({ id }) => invoke("detect_agent", { agentId: id, currentApiKey: key })),
  );
  if (results.some((result) => result.status === "rejected")) throw new Error(i18n.t("errors.orgSwitchDetectFailed"));
  const connected: string[] = [];
  results.forEach((result, index) => {
    if (result.status !== "fulfilled") return;
    const { id } = SUPPORTED_AGENTS[index];
    const detection = accept(id, result.value);
    if (isConnected(id, detection) && detection.keyMatchesCurrentContext === true) connected.push(id);
  });
  return connected;
}
