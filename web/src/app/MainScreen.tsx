import { useEffect, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { Banner } from "../components/Banner";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { DatabaseIcon, PercentIcon, PulseIcon, ShieldIcon } from "../components/icons";
import { i18n } from "../i18n";
import { errorText } from "../lib/errorText";
import { AuthSessionExpiredError, invoke } from "../lib/invoke";
import { clearBanner, shellStore, showBanner, useShell } from "../lib/shell";
import { loadFastMode } from "../features/hub/flows/fastMode";
import { AgentHub } from "../features/hub/AgentHub";
import { BalanceRow } from "../features/wallet/components/BalanceRow";
import { useRefreshOnReturn } from "../features/wallet/hooks/useRefreshOnReturn";
import { rememberMainScreen } from "./rememberScreen";
import { TopBar } from "./TopBar";
import { useRemoteChecks } from "./useRemoteChecks";

const TRUST = [
  { key: "trust.lowRate", Icon: PercentIcon },
  { key: "trust.protocol", Icon: ShieldIcon },
  { key: "trust.cache", Icon: DatabaseIcon },
  { key: "trust.sla", Icon: PulseIcon },
];

/** On entering the main screen with a session: fast-mode state and the built-in task list. */
async function enterMain(): Promise<void> {
  const session = shellStore.get().session;
  if (!session) return;
  loadFastMode(session);
  try {
    await invoke("agent_list_tasks");
  } catch (error) {
    if (!(error instanceof AuthSessionExpiredError)) {
      showBanner({ kind: "error", title: i18n.t("banner.loadTasksFailed"), text: errorText(error) });
    }
  }
}

export function MainScreen() {
  const { t } = useTranslation();
  const banner = useShell((state) => state.banner);
  const hasSession = useShell((state) => state.session !== null);
  const credentials = useShell((state) =>
    state.session ? `${state.session.authToken ?? ""}\u0000${state.session.apiKey ?? ""}` : null,
  );
  useEffect(() => {
    if (credentials !== null) void enterMain();
  }, [credentials]);
  useRefreshOnReturn(hasSession);
  useRemoteChecks(true);
  const main = useRef<HTMLDivElement>(null);
  // The first commit as it is, before any effect has changed it.
  useLayoutEffect(() => rememberMainScreen(main.current?.parentElement), []);

  return (
    <div className="main" ref={main}>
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
