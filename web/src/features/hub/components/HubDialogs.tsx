import { useState } from "react";
import { Trans, useTranslation } from "react-i18next";
import { Dialog } from "../../../components/Dialog";
import { localizedPair } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { invoke } from "../../../lib/invoke";
import { appVersion } from "../../../lib/settings";
import { openContact, showToast } from "../../../lib/shell";
import { isDesktopAgent } from "../catalog";
import { launch, dispatch } from "../flows/actions";
import { agentName } from "../flows/common";
import { reconnect, sceneModel, type SceneChoice } from "../flows/connect";
import { closeFailedDisconnect, disconnect, restartName } from "../flows/disconnect";
import { downloadAgent, openClaudeDownload } from "../flows/download";
import { modelName, scene } from "../profiles/profiles";
import { closeDialog, useHub } from "../state/hubStore";
import "../texts";

export function HubDialogs() {
  const dialogs = useHub((s) => s.dialogs);
  return (
    <>
      {dialogs.scene ? <SceneDialog /> : null}
      {dialogs.success ? <SuccessDialog /> : null}
      {dialogs.failure ? <FailureDialog /> : null}
      {dialogs.disconnect ? <DisconnectDialog /> : null}
      {dialogs.disconnected ? <DisconnectedDialog /> : null}
      {dialogs.diagnose ? <DiagnoseDialog /> : null}
      {dialogs.claudeGuide ? <ClaudeGuideDialog /> : null}
    </>
  );
}

function SceneDialog() {
  const { t } = useTranslation();
  const state = useHub((s) => s.dialogs.scene)!;
  const [selected, setSelected] = useState<SceneChoice>(state.selected);
  const domestic = scene("pellora-domestic");
  const options: Array<{ key: SceneChoice; name: string; detail: string }> = [
    { key: "pellora-gpt", name: t("connectSceneModal.sceneLarkspanGpt"), detail: t("modelSeriesModal.seriesGptDetail") },
    {
      key: "pellora-domestic",
      name: localizedPair(domestic?.label) || t("connectSceneModal.sceneLarkspanDomestic"),
      detail: localizedPair(domestic?.description) || t("connectSceneModal.sceneLarkspanDomesticDetail"),
    },
  ];
  const close = () => closeDialog("scene");
  const confirm = () => {
    close();
    void dispatch(state.agentId, sceneModel(selected), selected);
  };
  return (
    <Dialog title={t("connectSceneModal.title")} onClose={close} className="hubDialog sceneDialog">
      <div className="sceneOptions" role="radiogroup" aria-label={t("connectSceneModal.title")}>
        {options.map((option) => (
          <label key={option.key} className={`sceneOption${selected === option.key ? " is-selected" : ""}`}>
            <input
              type="radio"
              name="scene"
              value={option.key}
              checked={selected === option.key}
              onChange={() => setSelected(option.key)}
            />
            <span className="sceneOption__text">
              <span className="sceneOption__name">{option.name}</span>
              <span className="sceneOption__detail">{option.detail}</span>
            </span>
          </label>
        ))}
      </div>
      <p className="dialogHint">{t("connectSceneModal.hint")}</p>
      <div className="dialogActions">
        <button type="button" className="button button--ghost" onClick={close}>
          {t("modal.cancel")}
        </button>
        <button type="button" className="button button--primary" onClick={confirm}>
          {t("connectSceneModal.confirm")}
        </button>
      </div>
    </Dialog>
  );
}

function SuccessDialog() {
  const { t } = useTranslation();
  const { agentId, notDetected } = useHub((s) => s.dialogs.success)!;
  const install = useHub((s) => s.lastInstall);
  const name = agentName(agentId);
  const close = () => closeDialog("success");
  const replacedBackup = install?.replacedUnparsable === true && install.backupPath ? install.backupPath : null;
  return (
    <Dialog title={t("successModal.title")} onClose={close} className="hubDialog successDialog">
      <p className="dialogLead">{t("successModal.lead", { name })}</p>
      {replacedBackup ? (
        <div className="dialogWarning" data-testid="replaced-unparsable">
          <p>{t("hubExtra.replacedUnparsable", { path: replacedBackup })}</p>
        </div>
      ) : null}
      {notDetected ? (
        <div className="dialogWarning">
          <p>
            <Trans i18nKey="successModal.restartHint" values={{ name }} components={{ 1: <strong /> }} />
          </p>
          {agentId === "kimi-code" ? (
            <p>
              {t("successModal.notInstalledHint", { name })}{" "}
              <button
                type="button"
                className="linkButton"
                onClick={() => {
                  close();
                  void downloadAgent(agentId, "agent_row");
                }}
              >
                {t("successModal.downloadLink")}
              </button>
            </p>
          ) : null}
        </div>
      ) : null}
      <div className="dialogActions">
        <button type="button" className={notDetected ? "button button--primary" : "button button--ghost"} onClick={close}>
          {t("modal.gotIt")}
        </button>
        {notDetected ? null : (
          <button
            type="button"
            className="button button--primary"
            onClick={() => {
              close();
              void launch(agentId, "success_modal_open_button");
            }}
          >
            {isDesktopAgent(agentId) ? t("agentRow.openApp") : t("agentRow.openTerminal")}
          </button>
        )}
      </div>
    </Dialog>
  );
}

function FailureDialog() {
  const { t } = useTranslation();
  const { agentId, kind } = useHub((s) => s.dialogs.failure)!;
  const busy = useHub((s) => s.busy);
  const configPath = useHub((s) => s.detections[agentId]?.configPath);
  const close = () => closeDialog("failure");
  const fallbackPath = navigator.platform.toLowerCase().includes("win")
    ? "%USERPROFILE%\\.codex\\config.toml"
    : "~/.codex/config.toml";
  const steps =
    kind === "config"
      ? [t("failModal.configBackupStep", { path: configPath || fallbackPath }), t("failModal.configRepairStep")]
      : [kind === "network" ? t("failModal.networkStep") : t("failModal.genericStep"), t("failModal.restartStep")];
  return (
    <Dialog title={t("failModal.title")} onClose={close} className="hubDialog failDialog">
      <p className="dialogLead">{kind === "config" ? t("failModal.configLead") : t("failModal.lead")}</p>
      <ol className="dialogSteps">
        {steps.map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
      <div className="dialogActions">
        <button
          type="button"
          className="button button--primary"
          disabled={busy}
          onClick={() => {
            close();
            void reconnect(agentId);
          }}
        >
          {t("modal.reconnect")}
        </button>
        {kind === "config" ? null : (
          <button
            type="button"
            className="button button--ghost"
            disabled={busy}
            onClick={() => {
              console.info("[app_restart] requested", { ts: new Date().toISOString() });
              invoke("restart_app").catch(() => undefined);
            }}
          >
            {t("failModal.restartButton")}
          </button>
        )}
      </div>
      <button
        type="button"
        className="linkButton dialogFootLink"
        onClick={() => {
          close();
          openContact();
        }}
      >
        {t("failModal.stillContact")}
      </button>
    </Dialog>
  );
}

function DisconnectDialog() {
  const { t } = useTranslation();
  const { agentId, phase, message, detail } = useHub((s) => s.dialogs.disconnect)!;
  const busy = useHub((s) => s.busy);
  const name = agentName(agentId);
  if (phase === "failed") {
    return (
      <Dialog title={t("disconnect.failedTitle")} onClose={closeFailedDisconnect} className="hubDialog">
        <p className="dialogLead">{t("disconnect.failedLead")}</p>
        {message ? (
          <div className="dialogWarning" data-testid="disconnect-error">
            <p>{message}</p>
            {detail ? <p className="dialogDetail">{detail}</p> : null}
          </div>
        ) : null}
        <div className="dialogActions">
          <button type="button" className="button button--ghost" onClick={closeFailedDisconnect}>
            {t("modal.cancel")}
          </button>
          <button
            type="button"
            className="button button--primary"
            onClick={() => {
              closeDialog("disconnect");
              openContact();
            }}
          >
            {t("account.contactSupport")}
          </button>
        </div>
      </Dialog>
    );
  }
  const codex = agentId === "codex-desktop";
  const close = () => {
    if (!busy) closeDialog("disconnect");
  };
  return (
    <Dialog
      title={codex ? t("disconnect.codexConfirmTitle") : t("disconnect.confirmTitle")}
      onClose={close}
      className={`hubDialog${busy ? " is-busy" : ""}`}
    >
      <p className="dialogLead">{t("disconnect.confirmLead", { name })}</p>
      <div className="dialogActions">
        <button type="button" className="button button--ghost" disabled={busy} onClick={close}>
          {t("modal.cancel")}
        </button>
        <button type="button" className="button button--danger" disabled={busy} onClick={() => void disconnect(agentId)}>
          {codex ? t("disconnect.codexConfirmBtn") : t("disconnect.confirmBtn")}
        </button>
      </div>
    </Dialog>
  );
}

function DisconnectedDialog() {
  const { t } = useTranslation();
  const { agentId, needsRestart, restored } = useHub((s) => s.dialogs.disconnected)!;
  const close = () => closeDialog("disconnected");
  const name = restartName(agentId);
  return (
    <Dialog title={t("banner.disconnectedTitle")} onClose={close} className="hubDialog">
      <p className="dialogLead">{needsRestart ? t("disconnect.needsRestartText", { name }) : t("disconnect.doneText")}</p>
      {restored ? <p className="dialogHint">{t("hubExtra.restoredNote")}</p> : null}
      <div className="dialogActions">
        <button type="button" className={needsRestart ? "button button--ghost" : "button button--primary"} onClick={close}>
          {t("modal.gotIt")}
        </button>
        {needsRestart ? (
          <button
            type="button"
            className="button button--primary"
            onClick={() => {
              close();
              void launch(agentId, "disconnect_restart_prompt");
            }}
          >
            {t("disconnect.restartAgent", { name })}
          </button>
        ) : null}
      </div>
    </Dialog>
  );
}

function envSource(sourcePath: string, t: (key: string) => string): string {
  if (sourcePath.includes("HKEY_CURRENT_USER")) return t("diagnose.envUser");
  if (sourcePath.includes("HKEY_LOCAL_MACHINE")) return t("diagnose.envSystem");
  if (sourcePath === "Process Environment") return t("diagnose.envProcess");
  return sourcePath;
}

function DiagnoseDialog() {
  const { t } = useTranslation();
  const result = useHub((s) => s.dialogs.diagnose)!;
  const busy = useHub((s) => s.busy);
  const name = agentName(result.agentId);
  const close = () => closeDialog("diagnose");
  return (
    <Dialog title={result.ok ? t("diagnose.okTitle") : t("diagnose.issueTitle")} onClose={close} className="hubDialog diagnoseDialog">
      <p className="dialogLead" aria-label={t("diagnose.ariaResult")}>
        {result.ok ? t("diagnose.okLead", { name }) : t("diagnose.issueLead", { count: result.issues.length, name })}
      </p>
      <section className="dialogBox">
        <h3>{t("diagnose.checkedTitle")}</h3>
        <ul className="checkList">
          {result.checked.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      </section>
      {!result.ok ? (
        <section className="dialogBox dialogBox--issues">
          <h3>{t("diagnose.resultTitle")}</h3>
          <ul>
            {result.issues.map((issue) => (
              <li key={issue}>{issue}</li>
            ))}
          </ul>
          {result.reported ? <p className="dialogNote">{t("diagnose.reported")}</p> : null}
        </section>
      ) : null}
      {result.conflicts.length > 0 ? (
        <section className="dialogBox">
          <h3>{t("diagnose.envTitle")}</h3>
          <ul>
            {result.conflicts.map((conflict) => (
              <li key={`${conflict.varName}${conflict.sourcePath}`}>
                {conflict.varName} = {conflict.varValue}（{envSource(conflict.sourcePath, t)}）
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <div className="dialogActions">
        <button type="button" className={result.ok ? "button button--primary" : "button button--ghost"} onClick={close}>
          {t("common.close")}
        </button>
        {!result.ok ? (
          <button
            type="button"
            className="button button--primary"
            disabled={busy}
            onClick={() => {
              close();
              void reconnect(result.agentId);
            }}
          >
            {t("diagnose.reconnect")}
          </button>
        ) : null}
      </div>
    </Dialog>
  );
}

function ClaudeGuideDialog() {
  const { t } = useTranslation();
  const model = modelName("claude-desktop") || "Claude Sonnet 5.5";
  const close = () => closeDialog("claudeGuide");
  const openDownload = () =>
    void openClaudeDownload((error) => {
      console.warn("[agent_download] failed", { ts: new Date().toISOString(), error: errorText(error) });
      showToast(t("banner.openDownloadFailed"));
    });
  return (
    <Dialog title={t("claudeGuide.title", { model })} onClose={close} className="hubDialog guideDialog">
      <ol className="guideSteps">
        <li>
          <span className="guideSteps__label">{t("claudeGuide.stepLabel", { n: 1 })}</span>
          <p>{t("claudeGuide.step1")}</p>
          <p>
            <strong>{t("claudeGuide.step1DesktopLabel")}</strong>{" "}
            <Trans i18nKey="claudeGuide.step1Desktop" components={{ 1: <button type="button" className="linkButton" onClick={openDownload} /> }} />
          </p>
          <p>
            <strong>{t("claudeGuide.step1CliLabel")}</strong> <Trans i18nKey="claudeGuide.step1Cli" components={{ 1: <code /> }} />
          </p>
        </li>
        <li>
          <span className="guideSteps__label">{t("claudeGuide.stepLabel", { n: 2 })}</span>
          <p>{t("claudeGuide.step2", { version: appVersion() })}</p>
        </li>
        <li>
          <span className="guideSteps__label">{t("claudeGuide.stepLabel", { n: 3 })}</span>
          <p>{t("claudeGuide.step3", { model })}</p>
        </li>
      </ol>
      <div className="dialogActions">
        <button type="button" className="button button--primary" onClick={close}>
          {t("modal.gotIt")}
        </button>
      </div>
    </Dialog>
  );
}

