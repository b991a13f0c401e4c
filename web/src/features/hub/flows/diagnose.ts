// Diagnostics: installation, configuration, environment and one request through the gateway.
import { i18n } from "../../../i18n";
import { expireSession } from "../../../lib/account";
import { errorText } from "../../../lib/errorText";
import type { EnvConflict } from "../../../lib/agentRecords";
import type { SmokeResult } from "../../../lib/commands";
import { invoke } from "../../../lib/invoke";
import { siteUrl } from "../../../lib/settings";
import { clearBanner } from "../../../lib/shell";
import { catalogAgent, hasScenes, isDesktopAgent } from "../catalog";
import { insufficientBalance, isConfiguredForLarkspan, isConnected, type Detection } from "../logic";
import { defaultModel } from "../profiles/profiles";
import {
  hub,
  openDialog,
  select,
  setBusy,
  setPhase,
  setStep,
  setStepLabels,
} from "../state/hubStore";
import { agentName, apiKey, detectionFacts, sleep, trackAgent } from "./common";
import { refreshAgent } from "./detection";
import "../texts";

export const DIAGNOSE_PAUSE_MS = 180;

const LABELS: Record<number, string> = {
  1: "steps.diagLocal",
  2: "steps.diagConfig",
  3: "steps.diagEnv",
  4: "steps.diagGateway",
};

function smokeMessage(result: SmokeResult): string {
  const key = result.messageCode ? `hostError.${result.messageCode}` : null;
  if (key && i18n.exists(key)) return i18n.t(key) + (result.detail ? `: ${result.detail}` : "");
  return result.message || `HTTP ${result.status ?? 0}`;
}

function diagnosticModel(agentId: string, detection: Detection | undefined): string {
  const scene = detection?.configuredScene;
  if (hasScenes(agentId) && (scene === "pellora-domestic" || scene === "pellora-deepseek") && detection?.configuredModel) {
    return detection.configuredModel;
  }
  return defaultModel(agentId);
}

export async function diagnose(agentId: string): Promise<void> {
  const name = agentName(agentId);
  select(agentId);
  setBusy(true);
  clearBanner();
  setStepLabels(LABELS, 4);
  setPhase(agentId, "diagnosing");
  setStep(1);
  const issues: string[] = [];
  const checked: string[] = [];
  let conflicts: EnvConflict[] = [];
  let detection: Detection | undefined;
  trackAgent("desktop.agent_diagnose_started", agentId);
  const report = () => {
    trackAgent("desktop.agent_diagnose_reported", agentId, {
      issues,
      checked,
      ...(detection ? detectionFacts(detection) : {}),
    });
  };
  try {
    await sleep(DIAGNOSE_PAUSE_MS);
    detection = await refreshAgent(agentId);
    checked.push(i18n.t(LABELS[1]));
    setStep(2);

    await sleep(DIAGNOSE_PAUSE_MS);
    checked.push(i18n.t(LABELS[2]));
    for (const path of detection.unreadableFiles ?? []) issues.push(i18n.t("hubExtra.unreadableFile", { path }));
    if (!isConfiguredForLarkspan(detection)) issues.push(i18n.t("diagnose.issueNoConfig"));
    if (catalogAgent(agentId)?.authFile && detection.authExists !== true) issues.push(i18n.t("diagnose.issueNoAuth"));
    if (isDesktopAgent(agentId) && detection.desktopInstalled !== true) {
      issues.push(i18n.t("diagnose.issueNoDesktop", { name }));
    } else if (!isDesktopAgent(agentId) && detection.cliInstalled !== true) {
      issues.push(i18n.t("diagnose.issueNoCli", { name }));
    }

    setStep(3);
    await sleep(DIAGNOSE_PAUSE_MS);
    checked.push(i18n.t(LABELS[3]));
    const found = await invoke("detect_agent_env_conflicts", { agentId });
    conflicts = Array.isArray(found) ? found : [];
    if (conflicts.length > 0) issues.push(i18n.t("diagnose.issueEnvConflicts", { count: conflicts.length, name }));

    setStep(4);
    await sleep(DIAGNOSE_PAUSE_MS);
    checked.push(i18n.t(LABELS[4]));
    const key = apiKey();
    if (!key) {
      issues.push(i18n.t("diagnose.issueNotLoggedIn"));
    } else {
      const base = await invoke("get_model_api_base_url", { siteUrl: siteUrl(), apiKey: key });
      const smoke =
        (await invoke("smoke_test", {
          options: { apiBaseUrl: base, apiKey: key, model: diagnosticModel(agentId, detection) },
        })) ?? {};
      if (smoke.status === 401 || smoke.errorCode === 401) {
        console.warn("[agent_diagnose] session_expired", { ts: new Date().toISOString(), reason: "agent_diagnose_http_401" });
        await expireSession();
        return;
      }
      if (!smoke.ok && !insufficientBalance(smoke)) {
        issues.push(i18n.t("diagnose.issueSmokeFailed", { message: smokeMessage(smoke) }));
      }
    }
    const ok = issues.length === 0;
    if (!ok) report();
    trackAgent("desktop.agent_diagnose_completed", agentId, { ok, issueCount: issues.length });
    openDialog("diagnose", { agentId, ok, issues, checked, conflicts, reported: !ok });
  } catch (error) {
    issues.push(i18n.t("diagnose.processFailed", { message: errorText(error) }));
    report();
    trackAgent("desktop.agent_diagnose_completed", agentId, { ok: false, issueCount: issues.length });
    openDialog("diagnose", { agentId, ok: false, issues, checked, conflicts, reported: true });
  } finally {
    const latest = detection ?? hub().detections[agentId];
    setPhase(agentId, isConnected(agentId, latest) ? "installed" : "idle");
    setStep(0);
    setBusy(false);
  }
}
