// After a disconnect: done, or restart the agent for it to take effect.
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { launch } from "../../flows/actions";
import { restartName } from "../../flows/disconnect";
import { closeDialog, type Dialogs } from "../../state/hubStore";

export function DisconnectedDialog({ agentId, needsRestart, restored }: NonNullable<Dialogs["disconnected"]>) {
  const { t } = useTranslation();
  const close = () => closeDialog("disconnected");
  const name = restartName(agentId);
  return (
    <Dialog title={t("banner.disconnectedTitle")} onClose={close} className="hubDialog">
      <p className="dialogLead">{needsRestart ? t("disconnect.needsRestartText", { name }) : t("disconnect.doneText")}</p>
      {restored ? <p className="dialogHint">{t("hubExtra.restoredNote")}</p> : null}
      <DialogActions
        actions={[
          { label: t("modal.gotIt"), kind: needsRestart ? "ghost" : "primary", onClick: close },
          needsRestart && {
            label: t("disconnect.restartAgent", { name }),
            kind: "primary",
            onClick: () => {
              close();
              void launch(agentId, "disconnect_restart_prompt");
            },
          },
        ]}
      />
    </Dialog>
  );
}
