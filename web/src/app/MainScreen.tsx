import { useTranslation } from "react-i18next";
import { Banner } from "../components/Banner";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { DatabaseIcon, PercentIcon, PulseIcon, ShieldIcon } from "../components/icons";
import { clearBanner, useShell } from "../lib/shell";
import { AgentHub } from "../features/hub/AgentHub";
import { BalanceRow } from "../features/wallet/components/BalanceRow";
import { useRefreshOnReturn } from "../features/wallet/hooks/useRefreshOnReturn";
import { TopBar } from "./TopBar";
import { useRemoteChecks } from "./useRemoteChecks";

const TRUST = [
  { key: "trust.lowRate", Icon: PercentIcon },
  { key: "trust.protocol", Icon: ShieldIcon },
  { key: "trust.cache", Icon: DatabaseIcon },
  { key: "trust.sla", Icon: PulseIcon },
];

export function MainScreen() {
  const { t } = useTranslation();
  const banner = useShell((state) => state.banner);
  const hasSession = useShell((state) => state.session !== null);
  useRefreshOnReturn(hasSession);
  useRemoteChecks(true);

  return (
    <div className="main">
      <TopBar />
      <div className="main__scroll">
        <ErrorBoundary>
          <BalanceRow />
        </ErrorBoundary>
        <section className="mainCard">
          {banner ? <Banner banner={banner} onClose={() => clearBanner()} /> : null}
          {/* The agent hub (agent list and coming-soon dock) renders here. */}
          <ErrorBoundary>
            <AgentHub />
          </ErrorBoundary>
          <ul className="trustStrip">
            {TRUST.map(({ key, Icon }) => (
              <li key={key}>
                <Icon size={15} /> {t(key)}
              </li>
            ))}
          </ul>
        </section>
      </div>
    </div>
  );
}
