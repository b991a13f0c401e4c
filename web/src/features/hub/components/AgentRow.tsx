import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDownIcon, CloseIcon } from "../../../components/icons";
import { MenuButton, useDismiss } from "../../../components/Menu";
import { Spinner } from "../../../components/Spinner";
import { isWindowsPlatform } from "../../../lib/settings";
import { useShell } from "../../../lib/shell";
import { useStore } from "../../../lib/store";
import { catalogAgent, configPartner, type AgentDescriptor } from "../catalog";
import {
  actionLabelKey,
  hasKeyMismatch,
  isInstalled,
  isWorking,
  notInstalledKnown,
  reconnectNeeded,
  rowDrift,
  rowPhase,
  sceneTag,
  versionText,
} from "../logic";
import {
  badgeOf,
  campaignDone,
  defaultStage,
  fastModeEligible,
  profileStore,
  rememberedStage,
  sceneOfModel,
} from "../profiles/profiles";
import { dismissHint, openDialog, useHub } from "../state/hubStore";
import { desktopUpgradePrompt, modelLaunchPrompt, primaryAction, sceneUpgradeRule } from "../flows/actions";
import { agentName, trackAgent } from "../flows/common";
import { openSceneChoice, reconnect } from "../flows/connect";
import { diagnose } from "../flows/diagnose";
import { openDisconnectDialog } from "../flows/disconnect";
import { downloadAgent, openLatestDownload, updateModelDownload } from "../flows/download";
import { fastModeOn, toggleFastMode } from "../flows/fastMode";
import { canTry, tryAgent } from "../flows/tryAgent";
import { DriftActions, DriftNote } from "./DriftParts";
import { useExposure } from "./useExposure";
import "../texts";

export function AgentRow({ agent }: { agent: AgentDescriptor }) {
  const { t } = useTranslation();
  const id = agent.id;
  const name = agentName(id);
  useStore(profileStore); // campaign memory and the active set feed the prompts
  const detection = useHub((s) => s.detections[id]);
  const partnerDetection = useHub((s) => s.detections[configPartner(id) ?? ""]);
  const transient = useHub((s) => s.phases[id]);
  const disconnectedList = useHub((s) => s.disconnected);
  const missing = useHub((s) => s.missing[id] === true);
  const dismissedList = useHub((s) => s.dismissed);
  const screenBusy = useHub((s) => s.busy);
  const launching = useHub((s) => s.launching);
  const selected = useHub((s) => s.selected);
  const steps = useHub((s) => s.steps);
  const progress = useHub((s) => s.progress);
  useHub((s) => s.order); // the launch prompt looks at the session's connected agents
  const fastVisible = useShell((s) => s.fastModeVisible);
  useShell((s) => s.serviceTier);

  const disconnected = new Set(disconnectedList);
  const phase = rowPhase(id, transient, detection, disconnected);
  const installed = isInstalled(id, detection);
  const working = isWorking(phase);
  const busy = screenBusy || launching !== null;
  const mismatch = hasKeyMismatch(id, detection);
  const reconnectFlag = reconnectNeeded(id, detection, disconnected, missing, partnerDetection);
  const hintKnown = notInstalledKnown(id, detection, new Set(dismissedList));
  const version = versionText(id, detection);
  const upgradeRule = sceneUpgradeRule(id);
  const upgrade = desktopUpgradePrompt(id, phase);
  const launchPrompt = modelLaunchPrompt(id, phase);
  const isSelected = selected === id;
  const showsConnected = phase === "installed" && !mismatch;

  let statusText: string | null = null;
  if (working && isSelected && steps.step > 0) {
    statusText = t("steps.status", { step: steps.step, total: steps.total, label: t(steps.labels[steps.step] ?? "") });
    if (steps.slow && agent.slowNetworkNotice !== false) statusText += t("steps.slowNetSuffix");
  }
  const versionForm: "notInstalled" | "unknown" | null =
    detection && !version && !working ? (installed ? "unknown" : "notInstalled") : null;
  const unreadableFile = detection?.unreadableFiles?.[0];
  // Another program changed the connection's files: that, and its actions, replace the rest.
  const drift = working ? null : rowDrift(id, detection, partnerDetection);
  const showHint = phase === "idle" && hintKnown && versionForm === null;
  const promptCopy = showHint ? null : upgrade?.copy || launchPrompt || null;
  const rowProgress = !isSelected ? 0 : phase === "installed" ? 100 : working ? progress : 0;

  const actionKey = mismatch ? "agentRow.reconnectCta" : actionLabelKey(id, phase, reconnectFlag);
  const singleLabel = upgradeRule && promptCopy && !working ? t("upgrade.updateModel") : t(actionKey);
  const splitLabel =
    upgradeRule && promptCopy
      ? t("upgrade.updateModel")
      : upgradeRule
        ? t(upgrade?.labelKey ?? actionLabelKey(id, phase, reconnectFlag))
        : t(actionLabelKey(id, phase, reconnectFlag));
  const style = mismatch || reconnectFlag ? "failed" : phase;

  const downloadRef = useExposure<HTMLButtonElement>(`${id}:${versionForm ?? (showHint ? "hint" : "")}`, () =>
    trackAgent("desktop.agent_download_exposed", id, { source: "agent_row" }),
  );
  // The "Update Model" action button, while the campaign is in its update-model stage.
  const updateModelShown = showsConnected
    ? upgradeRule && (!!promptCopy || upgrade?.labelKey === "upgrade.updateModel")
    : upgradeRule && !!promptCopy && !working;
  const stage = upgrade?.stage ?? rememberedStage(id) ?? defaultStage(id);
  const updateExposed = updateModelShown && stage === "update_model";
  // The key names the button too: the single and the split button are different elements.
  const updateRef = useExposure<HTMLButtonElement>(`${id}:${updateExposed ? stage : ""}:${showsConnected}`, () => {
    if (updateExposed) trackAgent("desktop.agent_model_update_exposed", id, { source: "agent_row" });
  });

  const sceneLine = agent.scenes?.showCurrent === true && showsConnected && !promptCopy;
  const tag = sceneLine ? sceneTag(detection) : null;
  const badge = badgeOf(id);
  const fastEligible = fastVisible && fastModeEligible(detection?.configuredModel);
  const localize = agent.localization === true && isWindowsPlatform();
  const fastSwitch = agent.fastMode === true && fastEligible;
  const guide = agent.campaign?.guide;

  return (
    <div
      className={`agentRow agentRow--${phase}${working ? " is-working" : ""}${drift ? " agentRow--drift" : ""}`}
      data-agent={id}
      data-phase={phase}
    >
      <div className="agentRow__main">
        <div
          className={`agentLogo${agent.fullBleed ? " agentLogo--bleed" : ""}${working ? " agentLogo--ring" : ""}`}
          style={agent.logoScale ? ({ "--logo-scale": agent.logoScale } as React.CSSProperties) : undefined}
        >
          <img src={agent.logo} alt="" draggable={false} />
        </div>
        <div className="agentRow__info">
          <div className="agentRow__title">
            <span className="agentRow__name">{name}</span>
            {badge ? (
              <span className="agentBadge">
                <span>{badge}</span>
                <span className="agentBadge__new">NEW</span>
              </span>
            ) : null}
          </div>
          <div className="agentRow__version" title={detection?.installPath ?? undefined} data-testid="version-line">
            {statusText ? (
              <span className="agentRow__status">{statusText}</span>
            ) : version ? (
              <span>{version}</span>
            ) : versionForm === "notInstalled" ? (
              <>
                {t("agentRow.notInstalled")}
                <button ref={downloadRef} type="button" className="linkButton" disabled={busy} onClick={() => void downloadAgent(id)}>
                  {t("agentRow.downloadFirst")}
                </button>
              </>
            ) : versionForm === "unknown" ? (
              <>
                {t("agentRow.versionUnknown")}
                <button type="button" className="linkButton" disabled={busy} onClick={() => void openLatestDownload(id)}>
                  {t("agentRow.downloadLatest")}
                </button>
              </>
            ) : detection ? null : (
              "-"
            )}
          </div>
          {drift ? (
            <DriftNote drift={drift} />
          ) : unreadableFile && !working ? (
            <div className="agentHint agentHint--file" data-testid="unreadable-file">
              <span>{t("hubExtra.unreadableFile", { path: unreadableFile })}</span>
            </div>
          ) : showHint ? (
            <div className="agentHint">
              <span>{t("agentRow.notInstalledHint", { name })}</span>{" "}
              <button ref={downloadRef} type="button" className="linkButton" disabled={busy} onClick={() => void downloadAgent(id)}>
                {t("agentRow.downloadLink")}
              </button>
              {!agent.download?.hintUntilFound ? (
                <button
                  type="button"
                  className="iconButton agentHint__close"
                  aria-label={t("agentRow.dismissNotInstalled", { name })}
                  onClick={() => dismissHint(id)}
                >
                  <CloseIcon size={12} />
                </button>
              ) : null}
            </div>
          ) : promptCopy ? (
            <div className="upgradeBadge">
              <span>{promptCopy}</span>
              {agent.campaign?.updateNow && !campaignDone(id) ? (
                <button type="button" className="linkButton" disabled={busy} onClick={() => void updateModelDownload(id)}>
                  {t("upgrade.updateNow")}
                </button>
              ) : null}
              {guide ? (
                <button type="button" className="linkButton" onClick={() => openDialog("claudeGuide", { agentId: guide })}>
                  {t("upgrade.claudeGuideLink")}
                </button>
              ) : null}
            </div>
          ) : sceneLine ? (
            <div className="sceneTag">
              {tag ? (
                <span className="sceneTag__name" data-testid="scene-tag">
                  {t("agentRow.currentMethod", { name: "key" in tag ? t(tag.key) : tag.text })}
                </span>
              ) : null}
              <button
                type="button"
                className="linkButton"
                disabled={busy}
                onClick={() => openSceneChoice(id, detection?.configuredScene ?? sceneOfModel(detection?.configuredModel))}
              >
                {t("agentRow.switchModel")}
              </button>
            </div>
          ) : null}
        </div>
        <div className="agentRow__actions">
          {working ? <span className="agentRow__percent">{Math.round(rowProgress)}%</span> : null}
          {drift ? (
            <DriftActions agentId={id} drift={drift} busy={busy} />
          ) : showsConnected ? (
            <SplitButton
              agentId={id}
              mainRef={updateExposed ? updateRef : undefined}
              label={splitLabel}
              busy={busy}
              launching={launching === id}
              onMain={() => void primaryAction(id)}
            />
          ) : (
            <button
              ref={updateExposed ? updateRef : undefined}
              type="button"
              className={`actionButton actionButton--${style}`}
              disabled={working || busy}
              onClick={() => void primaryAction(id)}
            >
              {working ? <Spinner size={13} /> : null}
              {singleLabel}
            </button>
          )}
        </div>
      </div>
      {localize || fastSwitch ? (
        <div className="agentRow__aux">
          {localize ? (
            <button type="button" className="chipButton" disabled title={t("agentRow.comingSoon")}>
              {t("agentRow.localize")}
            </button>
          ) : null}
          {fastSwitch ? <FastModeSwitch enabled={showsConnected && !screenBusy} /> : null}
        </div>
      ) : null}
      {working ? (
        <div className="agentRow__track" aria-hidden="true">
          <div className="agentRow__bar" style={{ width: `${rowProgress}%` }} />
        </div>
      ) : null}
    </div>
  );
}

function SplitButton({
  agentId,
  mainRef,
  label,
  busy,
  launching,
  onMain,
}: {
  agentId: string;
  mainRef?: React.Ref<HTMLButtonElement>;
  label: string;
  busy: boolean;
  launching: boolean;
  onMain: () => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useDismiss(() => root.current, open, () => setOpen(false), { escape: false });
  const run = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <div className="splitButton" ref={root}>
      <button ref={mainRef} type="button" className="splitButton__main" disabled={busy} onClick={onMain}>
        {launching ? <Spinner size={13} /> : null}
        {label}
      </button>
      <MenuButton
        className="splitButton__caret"
        label={t("modal.moreActions")}
        open={open}
        disabled={busy}
        onToggle={() => setOpen((value) => !value)}
      >
        <ChevronDownIcon size={14} />
      </MenuButton>
      {open ? (
        <div className="splitMenu" role="menu">
          <button type="button" role="menuitem" onClick={run(() => void reconnect(agentId))}>
            {t("modal.reconnect")}
          </button>
          <button type="button" role="menuitem" className="splitMenu__danger" onClick={run(() => openDisconnectDialog(agentId))}>
            {t(catalogAgent(agentId)?.texts?.disconnectItem ?? "agentRow.disconnect")}
          </button>
          <button type="button" role="menuitem" onClick={run(() => void diagnose(agentId))}>
            {t("agentRow.diagnose")}
          </button>
          {canTry(agentId) ? (
            <button type="button" role="menuitem" onClick={run(() => void tryAgent(agentId, "agent_row"))}>
              {t("tryAgent.action", { agent: agentName(agentId) })}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function FastModeSwitch({ enabled }: { enabled: boolean }) {
  const { t } = useTranslation();
  const on = fastModeOn();
  return (
    <label className={`fastSwitch${enabled ? "" : " is-disabled"}`} title={enabled ? t("agentRow.fastModeTip") : t("agentRow.connectFirstHint")}>
      <input type="checkbox" role="switch" checked={on} disabled={!enabled} onChange={(event) => void toggleFastMode(event.target.checked)} />
      <span className="fastSwitch__track" aria-hidden="true" />
      {t("agentRow.fastMode")}
    </label>
  );
}
