// The detection cycle: all agents at once, one agent, and the Codex summary on entry.
import { i18n } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { invoke } from "../../../lib/invoke";
import { platformName } from "../../../lib/settings";
import { showBanner } from "../../../lib/shell";
import { agentWith, DEFAULT_AGENT, SUPPORTED_AGENTS } from "../catalog";
import { isConnected, isInstalled, type Detection } from "../logic";
import { setMissing, storeDetection } from "../state/hubStore";
import { apiKey, trackAgent } from "./common";

function accept(agentId: string, detection: Detection): Detection {
  const record = { ...detection, agentId: detection.agentId || agentId };
  storeDetection(record);
  if (isInstalled(agentId, record)) setMissing(agentId, false);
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
