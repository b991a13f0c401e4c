// A connect that failed: what to try, by the kind of failure.
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { invoke } from "../../../../lib/invoke";
import { openContact } from "../../../../lib/shell";
import { reconnect } from "../../flows/connect";
import { closeDialog, useHub, type Dialogs } from "../../state/hubStore";

export function FailureDialog({ agentId, kind }: NonNullable<Dialogs["failure"]>) {
  const { t } = useTranslation();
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
      <DialogActions
        actions={[
          {
            label: t("modal.reconnect"),
            kind: "primary",
            disabled: busy,
            onClick: () => {
              close();
              void reconnect(agentId);
            },
          },
          kind !== "config" && {
            label: t("failModal.restartButton"),
            kind: "ghost",
            disabled: busy,
            onClick: () => {
              console.info("[app_restart] requested", { ts: new Date().toISOString() });
              invoke("restart_app").catch(() => undefined);
            },
          },
        ]}
      />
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
