// The drift states' actions. Another program changed a connection's files ("changed outside":
// reconnect, or keep their change), or wrote Larkspan's connection back after a disconnect
// ("written back": remove it). Telemetry names the agent and the kind, never a path or a key.
import { i18n } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { invoke } from "../../../lib/invoke";
import { showBanner, showToast } from "../../../lib/shell";
import { configPartner } from "../catalog";
import type { Drift } from "../logic";
import { hub, setBusy } from "../state/hubStore";
import { agentName, apiKey, trackAgent } from "./common";
import { reconnect } from "./connect";
import { refreshAgent } from "./detection";

type Action = "kept" | "removed";

const TEXTS: Record<Action, { done: string; failed: string }> = {
  kept: { done: "hubExtra.driftKept", failed: "hubExtra.driftKeepFailed" },
  removed: { done: "hubExtra.driftRemoved", failed: "hubExtra.driftRemoveFailed" },
};

/** Runs one action as a flow (so that the watch's news of its own writes waits for it). */
async function act(agentId: string, drift: Drift, action: Action, run: () => Promise<unknown>): Promise<void> {
  if (hub().busy) return;
  setBusy(true);
  try {
    await run();
    trackAgent(`desktop.agent_drift_${action}`, agentId, { kind: drift.kind });
    showToast(i18n.t(TEXTS[action].done, { name: agentName(agentId) }));
  } catch (error) {
    trackAgent(`desktop.agent_drift_${action === "kept" ? "keep" : "remove"}_failed`, agentId, { kind: drift.kind });
    showBanner({ kind: "error", title: i18n.t(TEXTS[action].failed), text: errorText(error) });
  } finally {
    setBusy(false);
  }
  // Both agents of a pair read the same files.
  const ids = [agentId, configPartner(agentId)].filter((id): id is string => id !== undefined);
  await Promise.allSettled(ids.map((id) => refreshAgent(id)));
}

/** "Keep their change": Larkspan lets go of the connection; no file is touched. */
export function keepTheirChange(agentId: string, drift: Drift): Promise<void> {
  return act(agentId, drift, "kept", () => invoke("keep_their_change", { agentId }));
}

/** "Remove it": Larkspan's keys come out again, whatever else the writer changed stays. */
export function removeWrittenBack(agentId: string, drift: Drift): Promise<void> {
  return act(agentId, drift, "removed", () => invoke("remove_written_back", { agentId, currentApiKey: apiKey() }));
}

/** "Reconnect": the connect flow, as from the row's own Reconnect. */
export function reconnectDrifted(agentId: string, drift: Drift): Promise<void> {
  trackAgent("desktop.agent_drift_reconnect_clicked", agentId, { kind: drift.kind });
  return reconnect(agentId);
}
