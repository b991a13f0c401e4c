// Downloads: the install flow behind the rows' download links, the latest-version download and
// the update-model download of an upgrade campaign.
import { i18n } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { invoke } from "../../../lib/invoke";
import { platformName } from "../../../lib/settings";
import { clearBanner, openContact, showBanner, type BannerSegment } from "../../../lib/shell";
import { isInstalled } from "../logic";
import { activeAnnouncement, defaultModel, setStage } from "../profiles/profiles";
import { select, setBusy, setPhase, setStep, setStepLabels } from "../state/hubStore";
import { agentName, consoleLine, trackAgent } from "./common";
import { configure } from "./connect";
import { refreshAgent } from "./detection";

function codexSegments(fallbackUrl: string | undefined): BannerSegment[] {
  const t = i18n.t.bind(i18n);
  const link: BannerSegment = fallbackUrl
    ? {
        label: t("banner.segOfficialInstaller"),
        action: () => {
          invoke("open_external_url", { url: fallbackUrl })
            .then(() => trackAgent("desktop.agent_download_opened", "codex-desktop", { source: "fallback_banner_link" }))
            .catch((error) => {
              trackAgent("desktop.agent_download_failed", "codex-desktop", {
                source: "fallback_banner_link",
                errorMessage: errorText(error),
              });
              showBanner({ kind: "error", title: t("banner.openFallbackFailed"), text: errorText(error) });
            });
        },
      }
    : {
        label: t("banner.segOfficialSite"),
        action: () => {
          invoke("open_agent_install", { agentId: "codex-desktop" })
            .then(() => trackAgent("desktop.agent_download_opened", "codex-desktop", { source: "banner_link" }))
            .catch((error) => {
              trackAgent("desktop.agent_download_failed", "codex-desktop", { source: "banner_link", errorMessage: errorText(error) });
              showBanner({ kind: "error", title: t("banner.openDownloadFailed"), text: errorText(error) });
            });
        },
      };
  return [
    fallbackUrl ? t("banner.segIssueClick") : t("banner.segIssueVia"),
    link,
    t("banner.segSelfDownload"),
    { label: t("banner.segContactSupport"), action: openContact },
  ];
}

/** The installer page is open; the user finishes by hand and comes back. */
export function enterAwaiting(agentId: string, fallbackUrl?: string): void {
  select(agentId);
  setPhase(agentId, "awaiting");
  const t = i18n.t.bind(i18n);
  if (agentId === "codex-desktop") {
    showBanner({ kind: "info", sticky: true, title: t("banner.codexDownloadStarted"), segments: codexSegments(fallbackUrl) });
  } else if (agentId === "kimi-code") {
    showBanner({ kind: "info", sticky: true, title: t("banner.kimiInstallTerminalOpened"), text: t("banner.kimiInstallTerminalOpenedText") });
  } else {
    showBanner({
      kind: "info",
      sticky: true,
      title: t("banner.agentGuideOpened", { name: agentName(agentId) }),
      text: t("banner.agentGuideOpenedText"),
    });
  }
}

export async function downloadAgent(agentId: string, source = "agent_row"): Promise<void> {
  select(agentId);
  setPhase(agentId, "idle");
  clearBanner();
  setBusy(true);
  setStepLabels({ 1: "steps.prepareInstall", 2: "steps.writeConfig" }, 2);
  setPhase(agentId, "installing");
  setStep(1);
  trackAgent("desktop.agent_install_clicked", agentId, {
    target: "native",
    model: defaultModel(agentId),
    platform: platformName(),
    source,
  });
  try {
    if (agentId !== "kimi-code") {
      const detection = await refreshAgent(agentId);
      if (isInstalled(agentId, detection)) {
        trackAgent("desktop.agent_already_installed", agentId, { source: "pre_download_detection" });
        await configure(agentId, 2);
        return;
      }
    }
    consoleLine("info", "agent_install", "open_installer", { agentId });
    // The host opens the download page and answers null: the user installs by hand.
    const answer = (await invoke("open_agent_install", { agentId })) ?? {};
    trackAgent("desktop.agent_download_opened", agentId, { source });
    if (answer.requiresManualAction !== true) await refreshAgent(agentId).catch(() => undefined);
    if (answer.installed === true) {
      trackAgent("desktop.agent_install_completed", agentId, { installedByInstaller: answer.installedByInstaller === true });
      await configure(agentId, 2);
      return;
    }
    setStep(0);
    enterAwaiting(agentId, agentId === "codex-desktop" ? answer.fallbackDownloadUrl : undefined);
  } catch (error) {
    consoleLine("error", "agent_install", "failed", { agentId, error: errorText(error) });
    trackAgent("desktop.agent_download_failed", agentId, { source, errorMessage: errorText(error) });
    showBanner({ kind: "error", title: i18n.t("banner.installFailed"), text: errorText(error) });
    setPhase(agentId, "idle");
    setStep(0);
  } finally {
    setBusy(false);
  }
}

async function openDownloadPage(agentId: string, source: string, sticky: boolean, onOpened?: () => void): Promise<void> {
  select(agentId);
  clearBanner();
  setBusy(true);
  try {
    await invoke("open_agent_download", { agentId });
    consoleLine("info", "agent_download", "opened", { agentId, source });
    trackAgent("desktop.agent_download_opened", agentId, { source });
    onOpened?.();
    showBanner({
      kind: "info",
      sticky,
      title: i18n.t("banner.latestDownloadOpenedTitle"),
      text: i18n.t("banner.latestDownloadOpenedText", { name: agentName(agentId) }),
    });
  } catch (error) {
    consoleLine("error", "agent_download", "failed", { agentId, error: errorText(error) });
    trackAgent("desktop.agent_download_failed", agentId, { source, errorMessage: errorText(error) });
    showBanner({ kind: "error", title: i18n.t("banner.openLatestFailed"), text: errorText(error) });
  } finally {
    setBusy(false);
  }
}

/** "Download latest" on the version line. */
export function openLatestDownload(agentId: string): Promise<void> {
  return openDownloadPage(agentId, "agent_row", false);
}

/** "Update now" and the dispatcher's download stage: only during a campaign. */
export async function updateModelDownload(agentId: string): Promise<void> {
  if (!activeAnnouncement(agentId)) return;
  trackAgent("desktop.agent_install_clicked", agentId, {
    target: "native",
    model: defaultModel(agentId),
    platform: platformName(),
    source: "desktop_model_upgrade",
  });
  await openDownloadPage(agentId, "desktop_model_upgrade", true, () => setStage(agentId));
}

/** The "Download now" link of the Claude-not-found banner and the setup guide. */
export async function openClaudeDownload(onFailure: (error: unknown) => void): Promise<void> {
  try {
    await invoke("open_agent_download", { agentId: "claude-desktop" });
    trackAgent("desktop.agent_download_opened", "claude-desktop", { source: "banner_link" });
  } catch (error) {
    trackAgent("desktop.agent_download_failed", "claude-desktop", { source: "banner_link", errorMessage: errorText(error) });
    onFailure(error);
  }
}
