// What a row's button does: the routing of a click, the action dispatcher and launching.
import { i18n } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { failureText, invoke } from "../../../lib/invoke";
import { identityText } from "../../../lib/loginSession";
import { readStorage, writeStorage } from "../../../lib/storage";
import { showBanner, shellStore, showToast } from "../../../lib/shell";
import { catalogAgent, hasScenes, inCampaigns } from "../catalog";
import { hasKeyMismatch, isConnected, isInstalled, rowPhase, type Phase } from "../logic";
import { activeAnnouncement, campaignDone, promptText, rememberedStage, defaultStage } from "../profiles/profiles";
import { hub, select, setLaunching, setPhase } from "../state/hubStore";
import { agentName, consoleLine, trackAgent } from "./common";
import { connect, openSceneChoice, type SceneChoice } from "./connect";
import { openDownloadLink, updateModelDownload } from "./download";

/** An agent with scenes goes through the scene choice to upgrade, while its campaign is not done. */
export function sceneUpgradeRule(agentId: string): boolean {
  return hasScenes(agentId) && !campaignDone(agentId);
}

export function currentRowPhase(agentId: string): Phase {
  const state = hub();
  return rowPhase(agentId, state.phases[agentId], state.detections[agentId], new Set(state.disconnected));
}

export interface UpgradePrompt {
  stage: string;
  labelKey: string;
  copy: string;
}

export function desktopUpgradePrompt(agentId: string, phase: Phase): UpgradePrompt | null {
  const detection = hub().detections[agentId];
  if (campaignDone(agentId) || phase !== "installed") return null;
  if (hasKeyMismatch(agentId, detection) && !inCampaigns(agentId)) return null;
  if (!activeAnnouncement(agentId)) return null;
  const stage = rememberedStage(agentId) ?? defaultStage(agentId);
  return {
    stage,
    labelKey: stage === "update_model" ? "upgrade.updateModel" : "upgrade.downloadLatest",
    copy: promptText(agentId) ?? "",
  };
}

export function modelLaunchPrompt(agentId: string, phase: Phase): string | null {
  if (campaignDone(agentId) || catalogAgent(agentId)?.supported !== true || !activeAnnouncement(agentId)) return null;
  if (phase !== "idle" && phase !== "awaiting") return null;
  // The connection order holds every agent seen connected or "installed" in this session.
  const anyConnected = hub().order.length > 0;
  if (!anyConnected && !inCampaigns(agentId)) return null;
  return promptText(agentId);
}

// ---- launch -------------------------------------------------------------------

export async function launch(agentId: string, source: string): Promise<void> {
  if (hub().launching) return;
  setLaunching(agentId);
  select(agentId);
  setPhase(agentId, "installed");
  trackAgent("desktop.agent_open_clicked", agentId, { source });
  consoleLine("info", "open_app", "relaunch_requested", { agentId, source });
  try {
    await invoke("relaunch_agent", { agentId });
    trackAgent("desktop.agent_launch_succeeded", agentId, { source });
  } catch (error) {
    const message = failureText(error);
    consoleLine("error", "open_app", "failed", { agentId, error: message });
    trackAgent("desktop.agent_launch_failed", agentId, { source, errorMessage: errorText(error) });
    const t = i18n.t.bind(i18n);
    const notFound = catalogAgent(agentId)?.launchNotFound;
    if (notFound && message.includes(notFound.match)) {
      showBanner({
        kind: "error",
        title: t("banner.openFailed"),
        segments: [
          t(notFound.textKey),
          {
            label: t("banner.downloadNow"),
            action: () =>
              void openDownloadLink(agentId, (failure) =>
                showBanner({ kind: "error", title: t("banner.openDownloadFailed"), text: errorText(failure) }),
              ),
          },
          t("banner.fullStop"),
        ],
      });
    } else {
      showBanner({ kind: "error", title: t("banner.openFailed"), text: errorText(error) });
    }
  } finally {
    setLaunching(null);
  }
}

// ---- routing ------------------------------------------------------------------

// A fixed name, not the shown (translated) one: the marker must not depend on the language.
export const UNNAMED_ACCOUNT = "Signed-in account";

export function freeTrialKey(): string | null {
  const session = shellStore.get().session;
  if (!session) return null;
  return `pellorarouter.freeTrialUsed.${identityText(session) ?? UNNAMED_ACCOUNT}`;
}

/** The action dispatcher; the scene choice calls it with a model and a scene. */
export async function dispatch(agentId: string, model?: string, scene?: SceneChoice): Promise<void> {
  const state = hub();
  const detection = state.detections[agentId];
  const phase = currentRowPhase(agentId);
  const supported = catalogAgent(agentId)?.supported === true;
  trackAgent("desktop.agent_action_clicked", agentId, { supported, phase });
  if (!supported) {
    showToast(i18n.t("toast.comingSoon", { name: agentName(agentId) }));
    return;
  }
  if (hasScenes(agentId) && scene) return connect(agentId, model, scene);
  const mismatch = hasKeyMismatch(agentId, detection);
  const installed = isInstalled(agentId, detection);
  if (catalogAgent(agentId)?.freeTrial && !mismatch && (phase === "awaiting" || (phase === "idle" && installed))) {
    const key = freeTrialKey();
    if (key && readStorage(key) !== "1") writeStorage(key, "1");
  }
  if (phase === "failed" || mismatch) return connect(agentId);
  const prompt = desktopUpgradePrompt(agentId, phase);
  if (prompt && sceneUpgradeRule(agentId)) {
    return prompt.stage === "update_model" ? connect(agentId) : updateModelDownload(agentId);
  }
  if (phase === "installed") return launch(agentId, "open_app_button");
  if (phase === "awaiting") return connect(agentId);
  if (isConnected(agentId, detection)) return launch(agentId, "open_app_button");
  return connect(agentId);
}

/** A click on a row's main button. */
export function primaryAction(agentId: string): Promise<void> | void {
  const detection = hub().detections[agentId];
  const phase = currentRowPhase(agentId);
  const hasPrompt = !!desktopUpgradePrompt(agentId, phase) || !!modelLaunchPrompt(agentId, phase);
  const preset = detection?.configuredScene;
  if (sceneUpgradeRule(agentId) && hasPrompt) return openSceneChoice(agentId, preset);
  if (catalogAgent(agentId)?.scenes?.askFirst && !hasKeyMismatch(agentId, detection)) {
    if ((hasPrompt && !campaignDone(agentId)) || phase === "idle" || phase === "awaiting") {
      return openSceneChoice(agentId, preset);
    }
  }
  return dispatch(agentId);
}
