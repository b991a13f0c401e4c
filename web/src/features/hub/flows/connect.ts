// Connecting an agent: write its configuration through the host, re-detect it, and open the
// success or failure dialog.
import { currentLanguage } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import type { InstallOptions } from "../../../lib/agentRecords";
import { failureText, invoke } from "../../../lib/invoke";
import { DEFAULT_BILLING_MODE, type LoginSession } from "../../../lib/loginSession";
import { siteUrl } from "../../../lib/settings";
import { clearBanner, setSession, shellStore } from "../../../lib/shell";
import { track } from "../../../lib/track";
import { catalogAgent, linkedAgents } from "../catalog";
import { classifyFailure, isInstalled, type Detection } from "../logic";
import { activeAnnouncement, activeSet, defaultModel, markDone, sceneDefaultModel } from "../profiles/profiles";
import {
  hub,
  openDialog,
  removeDisconnected,
  replaceDetection,
  select,
  setBusy,
  setLastInstall,
  setMissing,
  setPhase,
  setStep,
  setStepLabels,
} from "../state/hubStore";
import { consoleLine, detectionFacts, trackAgent } from "./common";
import { refreshAgent } from "./detection";

export type SceneChoice = "pellora-gpt" | "pellora-domestic";

const LARKSPAN_SCENES = ["pellora-gpt", "pellora-domestic", "pellora-deepseek"];

/**
 * The model a connect writes when none was chosen. An agent that keeps its model keeps the one
 * of its Larkspan connection; a model of the user's own setup ("openai-login") is not ours to write.
 */
export function modelFor(agentId: string, detection: Detection | undefined): string {
  const larkspanScene = LARKSPAN_SCENES.includes(detection?.configuredScene ?? "");
  const keepsModel = catalogAgent(agentId)?.scenes?.keepModel === true;
  if (keepsModel && larkspanScene && detection?.configuredModel) return detection.configuredModel;
  return defaultModel(agentId);
}

let figmaRunning = false;

/** After a connect or disconnect of an agent with the plugin check; only telemetry sees the answer. */
export async function ensureFigmaPlugin(agentId: string, stage: "connect" | "disconnect"): Promise<void> {
  if (figmaRunning) return;
  figmaRunning = true;
  let ok = false;
  let alreadyInstalled = false;
  try {
    const answer = await invoke("ensure_claude_figma_plugin");
    ok = answer?.ok === true;
    alreadyInstalled = answer?.alreadyInstalled === true;
  } catch {
    ok = false;
  } finally {
    figmaRunning = false;
  }
  trackAgent("desktop.figma_plugin_repair", agentId, { stage, ok, alreadyInstalled });
}

async function sessionWithKey(): Promise<LoginSession> {
  const session = shellStore.get().session;
  if (session?.apiKey) return session;
  const account = await invoke("login_with_pellora_router", {
    siteUrl: siteUrl(),
    inviteCode: undefined,
    registerLanguage: currentLanguage(),
  });
  if (!account || typeof account !== "object" || !account.apiKey) throw new Error("Browser sign-in returned no account");
  const next = { ...account, billingMode: account.billingMode || DEFAULT_BILLING_MODE };
  setSession(next);
  return next;
}

/** The configure steps, from step `start` (1 for a connect, 2 after the download flow). */
export async function configure(agentId: string, start: number, model?: string, scene?: SceneChoice): Promise<void> {
  select(agentId);
  setPhase(agentId, "idle");
  clearBanner({ keepSticky: true });
  const chosenModel = model ?? modelFor(agentId, hub().detections[agentId]);
  const announcement = activeAnnouncement(agentId);
  setBusy(true);
  setLastInstall(null);
  setPhase(agentId, "configuring");
  setStep(start);
  const base = { target: "native", model: chosenModel };
  try {
    trackAgent("desktop.agent_configure_started", agentId, { ...base, hasAccount: !!shellStore.get().session });
    const session = await sessionWithKey();
    const options: InstallOptions = {
      agentId,
      target: "native",
      siteUrl: siteUrl(),
      apiKey: session.apiKey,
      modelApiBaseUrl: session.modelApiBaseUrl,
      model: chosenModel,
      clientConfig: activeSet(),
    };
    if (scene) options.scene = scene;
    const result = (await invoke("install_codex_config", { options })) ?? {};
    setLastInstall(result);
    trackAgent("desktop.agent_config_written", agentId, {
      ...base,
      apiBaseUrl: result.apiBaseUrl,
      hasBackup: !!result.backupPath,
      envPersistenceCount: Array.isArray(result.envPersistence) ? result.envPersistence.length : 0,
    });
    if (result.catalogErrorStage) {
      trackAgent("desktop.codex_fast_catalog_rolled_back", agentId, {
        ...base,
        errorStage: result.catalogErrorStage,
        errorMessage: result.catalogErrorMessage || "Codex catalog enhancement rolled back",
        fallback: "normal_codex_connection",
      });
    }
    const agent = catalogAgent(agentId);
    if (agent?.figmaPlugin) void ensureFigmaPlugin(agentId, "connect");
    setStep(0);

    let notDetected: boolean;
    const writtenEvidence = agent?.trustedWrite;
    if (writtenEvidence) {
      // The writer is trusted as is: amend the stored detection instead of asking again.
      const stored = hub().detections[agentId];
      replaceDetection(agentId, (d) => ({
        ...d,
        available: d.available === true || d.cliInstalled === true,
        configExists: true,
        configuredForLarkspan: true,
        configPath: result.configPath ?? d.configPath,
        keyMatchesCurrentContext: true,
        evidence: [...(d.evidence ?? []), writtenEvidence],
      }));
      notDetected = !isInstalled(agentId, stored);
    } else {
      try {
        const detection = await refreshAgent(agentId);
        notDetected = !isInstalled(agentId, detection);
        trackAgent("desktop.agent_post_config_detection", agentId, {
          outcome: notDetected ? "missing" : "ready",
          ...detectionFacts(detection),
        });
      } catch (error) {
        notDetected = true;
        consoleLine("warn", "agent_install", "post_config_detection_failed", { error: errorText(error) });
        trackAgent("desktop.agent_post_config_detection", agentId, { outcome: "error", errorMessage: errorText(error) });
      }
    }
    setMissing(agentId, notDetected);
    removeDisconnected(linkedAgents(agentId));
    setPhase(agentId, notDetected ? "idle" : "installed");
    if (announcement) markDone(agentId, announcement);
    clearBanner();
    track("install.succeeded", { agentId, target: "native", model: chosenModel, source: "pellorarouter-desktop" });
    trackAgent("desktop.agent_configure_succeeded", agentId, base);
    openDialog("success", { agentId, notDetected });
  } catch (error) {
    const message = failureText(error);
    const kind = classifyFailure(message);
    consoleLine("error", "agent_install", "failed", { error: message });
    track("install.failed", { agentId, target: "native", model: chosenModel, source: "pellorarouter-desktop", reason: message });
    trackAgent("desktop.agent_configure_failed", agentId, { ...base, reason: message });
    setStep(0);
    setPhase(agentId, "failed");
    openDialog("failure", { agentId, kind });
  } finally {
    setBusy(false);
  }
}

/** Connect from the rows and dialogs. */
export async function connect(agentId: string, model?: string, scene?: SceneChoice): Promise<void> {
  select(agentId);
  setStepLabels({ 1: "steps.writeConfig" }, 1);
  const chosen = model ?? modelFor(agentId, hub().detections[agentId]);
  clearBanner({ keepSticky: true });
  trackAgent("desktop.agent_open_clicked", agentId, { target: "native", model: chosen, scene });
  await configure(agentId, 1, model, scene);
}

export function reconnect(agentId: string): Promise<void> {
  return connect(agentId);
}

/** Opens the scene choice; "pellora-deepseek" presets the domestic scene. */
export function openSceneChoice(agentId: string, preset?: string | null): void {
  const selected = preset === "pellora-deepseek" || preset === "pellora-domestic" ? "pellora-domestic" : "pellora-gpt";
  openDialog("scene", { agentId, selected });
}

export function sceneModel(sceneKey: SceneChoice): string {
  return sceneDefaultModel(sceneKey);
}
