// The agent hub: the connectable agents as rows (connected ones first, in the order they were
// first seen connected) and the coming-soon dock, with the dialogs of the connection flows.
import { LazyMotion, m, useReducedMotion } from "motion/react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../lib/invoke";
import { markAfterPaint, ROWS_MARK } from "../../lib/paintMarks";
import { onAgentChanges } from "../../lib/hostEvents";
import { onSignOut, useShell } from "../../lib/shell";
import { CATALOG, SUPPORTED_AGENTS } from "./catalog";
import { AgentRow } from "./components/AgentRow";
import { HubDialogs } from "./components/dialogs/HubDialogs";
import { agentName } from "./flows/common";
import { agentFilesChanged, detectCodex, refreshAll, runDeferredDetections } from "./flows/detection";
import { isWorking, orderRows, progressTick, rowPhase } from "./logic";
import { rebuildCampaignMemory } from "./profiles/profiles";
import { useRemoteProfiles } from "./profiles/useRemoteProfiles";
import { hub, hubStore, resetHub, setProgress, useHub } from "./state/hubStore";
import "./hub.css";
import "./hubDialogs.css";
import "./texts";

// The layout-animation features load in their own chunk, after the hub first paints.
const loadMotionFeatures = () => import("./motionFeatures").then((module) => module.default);

const REORDER_SPRING = { type: "spring" as const, stiffness: 520, damping: 38, mass: 0.9 };
const PROGRESS_TICK_MS = 120;

rebuildCampaignMemory();
onSignOut((kind) => {
  if (kind === "logout") resetHub();
});

let agentsRemembered = false;

/** The next start detects these agents before the page asks (once a page load is enough). */
function rememberAgents(): void {
  if (agentsRemembered) return;
  agentsRemembered = true;
  invoke("remember_start_state", { agents: SUPPORTED_AGENTS.map(({ id }) => id) }).catch(() => undefined);
}

/**
 * Detection on entry and on every API-key change; then, as the host sees the agents' files and
 * programs change, of the agents it names (after the flow that runs, if one does). Again
 * whenever the window gains focus, which is all there is where the host cannot watch.
 */
function useDetectionCycle(apiKey: string | null | undefined, signedIn: boolean): void {
  useEffect(() => {
    if (!signedIn) return;
    void detectCodex(true);
    void refreshAll().then(rememberAgents);
  }, [apiKey, signedIn]);
  useEffect(() => {
    if (!signedIn) return;
    const onFocus = () => void refreshAll();
    window.addEventListener("focus", onFocus);
    const stopListening = onAgentChanges((change) => agentFilesChanged(change.kind === "resync" ? "all" : change.agents));
    const stopWaiting = hubStore.subscribe(runDeferredDetections);
    return () => {
      window.removeEventListener("focus", onFocus);
      stopListening();
      stopWaiting();
    };
  }, [signedIn]);
}

/** The selected agent's progress creeps toward its step target while it works. */
function useProgressTicker(): void {
  const selected = useHub((s) => s.selected);
  const working = useHub((s) => isWorking(rowPhase(s.selected, s.phases[s.selected], s.detections[s.selected], new Set(s.disconnected))));
  useEffect(() => {
    if (!working) return;
    const timer = setInterval(() => {
      const { progress, steps } = hub();
      const next = progressTick(progress, steps.step, steps.total);
      if (next !== progress) setProgress(next);
    }, PROGRESS_TICK_MS);
    return () => clearInterval(timer);
  }, [working, selected]);
}

export function AgentHub() {
  const { t } = useTranslation();
  const reduced = useReducedMotion();
  const session = useShell((s) => s.session);
  const order = useHub((s) => s.order);
  const busy = useHub((s) => s.busy);
  const allDetected = useHub((s) => SUPPORTED_AGENTS.every(({ id }) => s.detections[id] !== undefined));
  useEffect(() => {
    if (allDetected) void markAfterPaint(ROWS_MARK);
  }, [allDetected]);
  useDetectionCycle(session?.apiKey, session !== null);
  useRemoteProfiles(busy);
  useProgressTicker();

  const rows = orderRows(SUPPORTED_AGENTS, order);
  const soon = CATALOG.filter((agent) => !agent.supported);

  return (
    <div className="agentHub" data-testid="agent-hub">
      <LazyMotion features={loadMotionFeatures} strict>
        <ul className="agentList">
          {rows.map((agent) => (
            <m.li
              key={agent.id}
              layout={reduced ? false : "position"}
              transition={reduced ? { duration: 0 } : { layout: REORDER_SPRING }}
            >
              <AgentRow agent={agent} />
            </m.li>
          ))}
        </ul>
      </LazyMotion>
      <ul className="soonDock" aria-label={t("agentRow.soonDockAria")}>
        {soon.map((agent) => {
          const name = agentName(agent.id);
          return (
            <li key={agent.id} className="soonDock__item" title={t("agentRow.soonBadge")} aria-label={t("agentRow.soonAria", { name })}>
              <span
                className={`agentLogo agentLogo--small${agent.fullBleed ? " agentLogo--bleed" : ""}`}
                style={agent.logoScale ? ({ "--logo-scale": agent.logoScale } as React.CSSProperties) : undefined}
              >
                <img src={agent.logo} alt="" draggable={false} />
              </span>
              <span className="soonDock__text">
                <span className="soonDock__name">{name}</span>
                <span className="soonDock__vendor">{t(`agents.${agent.id}.vendor`, { defaultValue: agent.vendor })}</span>
              </span>
              <span className="soonDock__badge">{t("agentRow.soonBadge")}</span>
            </li>
          );
        })}
      </ul>
      <HubDialogs />
    </div>
  );
}
