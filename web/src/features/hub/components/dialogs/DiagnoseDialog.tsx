// What diagnostics checked and found, with the environment variables that compete.
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { agentName } from "../../flows/common";
import { reconnect } from "../../flows/connect";
import { canTry, tryAgent } from "../../flows/tryAgent";
import { closeDialog, useHub, type Dialogs } from "../../state/hubStore";

/** Where a variable was found, in the user's words. */
export function envSource(sourcePath: string, t: (key: string) => string): string {
  if (sourcePath.includes("HKEY_CURRENT_USER")) return t("diagnose.envUser");
  if (sourcePath.includes("HKEY_LOCAL_MACHINE")) return t("diagnose.envSystem");
  if (sourcePath === "Process Environment") return t("diagnose.envProcess");
  return sourcePath;
}

export function DiagnoseDialog(result: NonNullable<Dialogs["diagnose"]>) {
  const { t } = useTranslation();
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
      <DialogActions
        actions={[
          { label: t("common.close"), kind: result.ok ? "primary" : "ghost", onClick: close },
          canTry(result.agentId) && {
            label: t("tryAgent.action", { agent: name }),
            kind: "secondary",
            disabled: busy,
            onClick: () => {
              close();
              void tryAgent(result.agentId, "diagnose");
            },
          },
          !result.ok && {
            label: t("diagnose.reconnect"),
            kind: "primary",
            disabled: busy,
            onClick: () => {
              close();
              void reconnect(result.agentId);
            },
          },
        ]}
      />
    </Dialog>
  );
}
