// One try of a command-line agent: progress with a cancel, then the agent's own reply, or why
// it failed with its last lines and the variable in the way.
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { Spinner } from "../../../../components/Spinner";
import { isWindowsPlatform } from "../../../../lib/settings";
import { agentName } from "../../flows/common";
import { closeTry, tryAgent } from "../../flows/tryAgent";
import { envSource } from "./DiagnoseDialog";
import type { EnvConflict } from "../../../../lib/agentRecords";
import type { Dialogs, TryResult } from "../../state/hubStore";

type T = (key: string, options?: Record<string, unknown>) => string;

const LIMIT_SECONDS = 90;

function seconds(ms: number): string {
  return (ms / 1000).toFixed(1);
}

/** How to get rid of one variable, where it was found. */
function Fix({ conflict, t }: { conflict: EnvConflict; t: T }) {
  const variable = conflict.varName;
  const scope = conflict.sourcePath.includes("HKEY_LOCAL_MACHINE")
    ? "Machine"
    : conflict.sourcePath.includes("HKEY_CURRENT_USER") || isWindowsPlatform()
      ? "User"
      : null;
  if (scope) {
    return (
      <p className="tryFix">
        {t("tryAgent.fixWindows")} <code>{`[Environment]::SetEnvironmentVariable("${variable}", $null, "${scope}")`}</code>
      </p>
    );
  }
  if (conflict.sourcePath === "Process Environment") {
    return <p className="tryFix">{t("tryAgent.fixProfile", { variable })}</p>;
  }
  return <p className="tryFix">{t("tryAgent.fixFile", { variable, path: conflict.sourcePath })}</p>;
}

function Failure({ result, agent, t }: { result: TryResult; agent: string; t: T }) {
  const reason = t(`tryAgent.reason_${result.reason ?? "unavailable"}`, {
    agent,
    code: result.exitCode,
    seconds: Math.round((result.limitMs ?? LIMIT_SECONDS * 1000) / 1000),
  });
  // The variable that took the route comes first; the others may still matter.
  const conflicts = [...result.conflicts].sort((a, b) => Number(b.varName === result.variable) - Number(a.varName === result.variable));
  return (
    <>
      <p className="dialogLead" data-testid="try-reason">
        {reason}
        {result.variable ? ` ${t("tryAgent.routedBy", { variable: result.variable })}` : ""}
      </p>
      {result.log ? (
        <section className="dialogBox">
          <h3>{t("tryAgent.logTitle", { agent })}</h3>
          <pre className="tryText" data-testid="try-log">{result.log}</pre>
        </section>
      ) : null}
      {conflicts.length > 0 ? (
        <section className="dialogBox dialogBox--issues">
          <h3>{t("tryAgent.variablesTitle")}</h3>
          {conflicts.map((conflict) => (
            <div key={`${conflict.varName}${conflict.sourcePath}`} className="tryVariable">
              <p>{t("tryAgent.variableSet", { variable: conflict.varName, source: envSource(conflict.sourcePath, t) })}</p>
              <Fix conflict={conflict} t={t} />
            </div>
          ))}
        </section>
      ) : null}
    </>
  );
}

function Success({ result, agent, t }: { result: TryResult; agent: string; t: T }) {
  const checked = result.checked.map((item) => t(`tryAgent.checks_${item}`)).join(", ");
  return (
    <>
      <p className="dialogLead">{t("tryAgent.okLead", { agent })}</p>
      <section className="dialogBox">
        <h3>{t("tryAgent.replyTitle")}</h3>
        <pre className="tryText" data-testid="try-reply">{result.reply}</pre>
      </section>
      <ul className="tryFacts">
        <li>{t("tryAgent.time", { seconds: seconds(result.durationMs) })}</li>
        {result.model ? <li>{t("tryAgent.model", { model: result.model })}</li> : null}
        {checked ? <li>{t("tryAgent.checked", { list: checked })}</li> : null}
      </ul>
    </>
  );
}

export function TryDialog({ agentId, result }: NonNullable<Dialogs["tryAgent"]>) {
  const { t } = useTranslation();
  const agent = agentName(agentId);
  const title = !result ? t("tryAgent.runningTitle", { agent }) : result.ok ? t("tryAgent.okTitle", { agent }) : t("tryAgent.failedTitle");
  return (
    <Dialog title={title} onClose={closeTry} className="hubDialog tryDialog">
      {!result ? (
        <p className="dialogLead tryRunning" aria-live="polite">
          <Spinner size={16} />
          {t("tryAgent.runningLead", { agent, seconds: LIMIT_SECONDS })}
        </p>
      ) : result.ok ? (
        <Success result={result} agent={agent} t={t} />
      ) : (
        <Failure result={result} agent={agent} t={t} />
      )}
      <DialogActions
        actions={[
          !result && { label: t("modal.cancel"), kind: "ghost", onClick: closeTry },
          !!result && { label: t("common.close"), kind: result.ok ? "primary" : "ghost", onClick: closeTry },
          !!result &&
            !result.ok && {
              label: t("tryAgent.tryAgain"),
              kind: "primary",
              onClick: () => void tryAgent(agentId, "agent_row"),
            },
        ]}
      />
    </Dialog>
  );
}
