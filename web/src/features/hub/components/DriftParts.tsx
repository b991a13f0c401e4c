// A row in a drift state: what another program did to the connection's files, under the name,
// and the one action each state offers in place of the row's usual button.
import { useTranslation } from "react-i18next";
import type { Drift } from "../logic";
import { keepTheirChange, reconnectDrifted, removeWrittenBack } from "../flows/drift";

export function DriftNote({ drift }: { drift: Drift }) {
  const { t } = useTranslation();
  const detail =
    drift.kind === "writtenBack"
      ? t("hubExtra.driftInFile", { file: drift.file })
      : drift.otherKey
        ? t("hubExtra.driftOtherKey")
        : drift.service
          ? t("hubExtra.driftNowPointsAt", { service: drift.service })
          : t("hubExtra.driftNoLongerOurs");
  return (
    <div className="agentHint agentHint--drift" data-testid="drift-note" data-drift={drift.kind}>
      <strong>{t(drift.kind === "writtenBack" ? "hubExtra.driftWrittenBack" : "hubExtra.driftChangedOutside")}</strong>
      <span>{detail}</span>
    </div>
  );
}

export function DriftActions({ agentId, drift, busy }: { agentId: string; drift: Drift; busy: boolean }) {
  const { t } = useTranslation();
  if (drift.kind === "writtenBack") {
    return (
      <button type="button" className="actionButton actionButton--failed" disabled={busy} onClick={() => void removeWrittenBack(agentId, drift)}>
        {t("hubExtra.driftRemove")}
      </button>
    );
  }
  return (
    <>
      <button type="button" className="chipButton driftKeep" disabled={busy} onClick={() => void keepTheirChange(agentId, drift)}>
        {t("hubExtra.driftKeep")}
      </button>
      <button type="button" className="actionButton actionButton--failed" disabled={busy} onClick={() => void reconnectDrifted(agentId, drift)}>
        {t("hubExtra.driftReconnect")}
      </button>
    </>
  );
}
