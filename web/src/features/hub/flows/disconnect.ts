// Disconnecting an agent: the host gives the user's files back, with what changed while
// connected; the hub forgets the connection and says what happened to each file.
import { i18n } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { failureText, invoke } from "../../../lib/invoke";
import { clearBanner, showBanner } from "../../../lib/shell";
import { catalogAgent, linkedAgents } from "../catalog";
import { readRestore } from "../restoreReport";
import {
  addDisconnected,
  closeDialog,
  hub,
  openDialog,
  replaceDetection,
  select,
  setBusy,
  setLastInstall,
  setPhase,
  setStep,
  setStepLabels,
} from "../state/hubStore";
import { agentName, consoleLine, trackAgent } from "./common";
import { ensureFigmaPlugin } from "./connect";
import "../texts";
import { detectCodex, refreshAgent } from "./detection";

export const DISCONNECT_STEP_MS = 3400;

export function openDisconnectDialog(agentId: string): void {
  trackAgent("desktop.agent_disconnect_dialog_opened", agentId, {
    canRestoreHistory: catalogAgent(agentId)?.restoresHistory === true,
  });
  openDialog("disconnect", { agentId, phase: "confirm" });
}

/** Closing the failed form leaves the error banner behind. */
export function closeFailedDisconnect(): void {
  const dialog = hub().dialogs.disconnect;
  closeDialog("disconnect");
  if (dialog?.phase === "failed") {
    showBanner({ kind: "error", title: i18n.t("banner.restoreFailed"), text: dialog.message || i18n.t("disconnect.failedLead") });
  }
}

function forgetConnection(agentId: string): void {
  replaceDetection(agentId, (detection) => {
    const next = { ...detection, configExists: false, configuredForLarkspan: false };
    if ("authExists" in next) next.authExists = false;
    delete next.keyMatchesCurrentContext;
    delete next.configuredModel;
    next.evidence = (next.evidence ?? []).filter((line) => !/config found/i.test(line));
    return next;
  });
}

export async function disconnect(agentId: string): Promise<void> {
  setBusy(true);
  clearBanner();
  closeDialog("disconnect");
  select(agentId);
  setPhase(agentId, "restoring");
  setStepLabels({ 1: "steps.disconnectRestore" }, 1);
  setStep(1);
  const timer = setInterval(() => {
    const { steps } = hub();
    if (steps.step > 0 && steps.step < steps.total) setStep(steps.step + 1);
  }, DISCONNECT_STEP_MS);
  try {
    const answer = (await invoke("restore_agent_config", { agentId, target: "native" })) ?? {};
    setLastInstall(null);
    const affected = linkedAgents(agentId);
    for (const id of affected) {
      forgetConnection(id);
      setPhase(id, "idle");
    }
    addDisconnected(affected);
    const agent = catalogAgent(agentId);
    if (agent?.figmaPlugin) void ensureFigmaPlugin(agentId, "disconnect");
    await refreshAgent(agentId).catch(() => undefined);
    if (agent?.summary) await detectCodex();
    const report = readRestore(answer);
    trackAgent("desktop.agent_disconnect_completed", agentId, {
      restored: report.restored,
      configPath: report.configPath,
    });
    if (answer.stateRestoreWarning) {
      showBanner({ kind: "info", title: i18n.t("banner.disconnectedTitle"), text: i18n.t("disconnect.stateWarningText") });
      return;
    }
    openDialog("disconnected", {
      agentId,
      report,
      needsRestart: agent?.restartName !== undefined,
    });
    if (report.incomplete) {
      // A file still holds the connection or lost the user's version: the dialog names it.
      showBanner({ kind: "error", title: i18n.t("banner.disconnectedTitle"), text: i18n.t("hubExtra.notAllRestored") });
    } else if (report.nothing) {
      // Nothing was there to bring back: say so instead of claiming a restore.
      showBanner({ kind: "info", title: i18n.t("banner.disconnectedTitle"), text: i18n.t("hubExtra.nothingRestored") });
    } else {
      showBanner({ kind: "success", title: i18n.t("banner.disconnectedTitle"), text: i18n.t("banner.disconnectedText") });
    }
  } catch (error) {
    const message = errorText(error);
    const raw = failureText(error);
    consoleLine("error", "disconnect", "failed", { error: raw });
    trackAgent("desktop.agent_disconnect_failed", agentId, { errorMessage: message });
    setPhase(agentId, "installed");
    // A failed copy-back names the file and the system's reason: keep them in view.
    openDialog("disconnect", { agentId, phase: "failed", message, detail: raw !== message ? raw : undefined });
  } finally {
    clearInterval(timer);
    setStep(0);
    setBusy(false);
  }
}

export function restartName(agentId: string): string {
  return catalogAgent(agentId)?.restartName ?? agentName(agentId);
}
