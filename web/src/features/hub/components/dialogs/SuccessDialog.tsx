// After a connect: open the agent, or, when it was not found, how to get it going.
import { Trans, useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { catalogAgent, isDesktopAgent } from "../../catalog";
import { launch } from "../../flows/actions";
import { agentName } from "../../flows/common";
import { downloadAgent } from "../../flows/download";
import { closeDialog, useHub, type Dialogs } from "../../state/hubStore";
import { DialogWarning } from "./DialogWarning";

export function SuccessDialog({ agentId, notDetected }: NonNullable<Dialogs["success"]>) {
  const { t } = useTranslation();
  const install = useHub((s) => s.lastInstall);
  const name = agentName(agentId);
  const close = () => closeDialog("success");
  const replacedBackup = install?.replacedUnparsable === true && install.backupPath ? install.backupPath : null;
  return (
    <Dialog title={t("successModal.title")} onClose={close} className="hubDialog successDialog">
      <p className="dialogLead">{t("successModal.lead", { name })}</p>
      {replacedBackup ? (
        <DialogWarning testId="replaced-unparsable">
          <p>{t("hubExtra.replacedUnparsable", { path: replacedBackup })}</p>
        </DialogWarning>
      ) : null}
      {notDetected ? (
        <DialogWarning>
          <p>
            <Trans i18nKey="successModal.restartHint" values={{ name }} components={{ 1: <strong /> }} />
          </p>
          {catalogAgent(agentId)?.download?.offerAfterConnect ? (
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
        </DialogWarning>
      ) : null}
      <DialogActions
        actions={[
          { label: t("modal.gotIt"), kind: notDetected ? "primary" : "ghost", onClick: close },
          !notDetected && {
            label: isDesktopAgent(agentId) ? t("agentRow.openApp") : t("agentRow.openTerminal"),
            kind: "primary",
            onClick: () => {
              close();
              void launch(agentId, "success_modal_open_button");
            },
          },
        ]}
      />
    </Dialog>
  );
}
