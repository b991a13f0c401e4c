// How to get Claude going with Larkspan, step by step.
import { Trans, useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { errorText } from "../../../../lib/errorText";
import { appVersion } from "../../../../lib/settings";
import { showToast } from "../../../../lib/shell";
import { openDownloadLink } from "../../flows/download";
import { modelName } from "../../profiles/profiles";
import { closeDialog, type Dialogs } from "../../state/hubStore";

export function ClaudeGuideDialog({ agentId }: NonNullable<Dialogs["claudeGuide"]>) {
  const { t } = useTranslation();
  const model = modelName(agentId) || "Claude Sonnet 5.5";
  const close = () => closeDialog("claudeGuide");
  const openDownload = () =>
    void openDownloadLink(agentId, (error) => {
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
      <DialogActions actions={[{ label: t("modal.gotIt"), kind: "primary", onClick: close }]} />
    </Dialog>
  );
}
