// Disconnecting an agent: the confirmation, then, when the restore failed, what to do next.
// One component for both, so that the open dialog changes in place rather than reopening.
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { openContact } from "../../../../lib/shell";
import { catalogAgent } from "../../catalog";
import { agentName } from "../../flows/common";
import { closeFailedDisconnect, disconnect } from "../../flows/disconnect";
import { closeDialog, useHub, type Dialogs } from "../../state/hubStore";
import { DialogWarning } from "./DialogWarning";

export function DisconnectDialog({ agentId, phase, message, detail }: NonNullable<Dialogs["disconnect"]>) {
  const { t } = useTranslation();
  const busy = useHub((s) => s.busy);
  if (phase === "failed") {
    return (
      <Dialog title={t("disconnect.failedTitle")} onClose={closeFailedDisconnect} className="hubDialog">
        <p className="dialogLead">{t("disconnect.failedLead")}</p>
        {message ? (
          <DialogWarning testId="disconnect-error">
            <p>{message}</p>
            {detail ? <p className="dialogDetail">{detail}</p> : null}
          </DialogWarning>
        ) : null}
        <DialogActions
          actions={[
            { label: t("modal.cancel"), kind: "ghost", onClick: closeFailedDisconnect },
            {
              label: t("account.contactSupport"),
              kind: "primary",
              onClick: () => {
                closeDialog("disconnect");
                openContact();
              },
            },
          ]}
        />
      </Dialog>
    );
  }
  const texts = catalogAgent(agentId)?.texts;
  const close = () => {
    if (!busy) closeDialog("disconnect");
  };
  return (
    <Dialog
      title={t(texts?.disconnectTitle ?? "disconnect.confirmTitle")}
      onClose={close}
      className={`hubDialog${busy ? " is-busy" : ""}`}
    >
      <p className="dialogLead">{t("disconnect.confirmLead", { name: agentName(agentId) })}</p>
      <DialogActions
        actions={[
          { label: t("modal.cancel"), kind: "ghost", disabled: busy, onClick: close },
          {
            label: t(texts?.disconnectConfirm ?? "disconnect.confirmBtn"),
            kind: "danger",
            disabled: busy,
            onClick: () => void disconnect(agentId),
          },
        ]}
      />
    </Dialog>
  );
}
