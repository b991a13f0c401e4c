// Downloads: the install flow behind the rows' download links, the latest-version download and
// the update-model download of an upgrade campaign.
import { i18n } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { invoke } from "../../../lib/invoke";
import { platformName } from "../../../lib/settings";
import { clearBanner, openContact, showBanner, type BannerSegment } from "../../../lib/shell";
import { catalogAgent } from "../catalog";
import { isInstalled } from "../logic";
import { activeAnnouncement, defaultModel, setStage } from "../profiles/profiles";
import { select, setBusy, setPhase, setStep, setStepLabels } from "../state/hubStore";
import { agentName, consoleLine, trackAgent } from "./common";
import { configure } from "./connect";
import { refreshAgent } from "./detection";

/** Help to finish an install by hand: the installer's fallback address, or the download page again. */
function installerHelp(agentId: string, fallbackUrl: string | undefined): BannerSegment[] {
  const t = i18n.t.bind(i18n);
  const link: BannerSegment = fallbackUrl
    ? {
        label: t("banner.segOfficialInstaller"),
        action: () => {
          invoke("open_external_url", { url: fallbackUrl })
            .then(() => trackAgent("desktop.agent_download_opened", agentId, { source: "fallback_banner_link" }))
            .catch((error) => {
              trackAgent("desktop.agent_download_failed", agentId, {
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
          invoke("open_agent_install", { agentId })
            .then(() => trackAgent("desktop.agent_download_opened", agentId, { source: "banner_link" }))
            .catch((error) => {
              trackAgent("desktop.agent_download_failed", agentId, { source: "banner_link", errorMessage: errorText(error) });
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
  const awaiting = catalogAgent(agentId)?.download?.awaiting;
  if (awaiting?.installerHelp) {
    showBanner({ kind: "info", sticky: true, title: t(awaiting.titleKey), segments: installerHelp(agentId, fallbackUrl) });
  } else if (awaiting) {
    showBanner({ kind: "info", sticky: true, title: t(awaiting.titleKey), ...(awaiting.textKey ? { text: t(awaiting.textKey) } : {}) });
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
    if (catalogAgent(agentId)?.download?.detectFirst !== false) {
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
    // Only the installer help reads the fallback address.
    enterAwaiting(agentId, catalogAgent(agentId)?.download?.awaiting?.installerHelp ? answer.fallbackDownloadUrl : undefined);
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

/** The download link of the not-found banner and of the setup guide. */
export async function openDownloadLink(agentId: string, onFailure: (error: unknown) => void): Promise<void> {
  try {
    await invoke("open_agent_download", { agentId });
    trackAgent("desktop.agent_download_opened", agentId, { source: "banner_link" });
  } catch (error) {
    trackAgent("desktop.agent_download_failed", agentId, { source: "banner_link", errorMessage: errorText(error) });
    onFailure(error);
  }
}
