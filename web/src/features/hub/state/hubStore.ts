// The hub's state: detections, transient phases, the disconnected memory, the connection
// order, the step display, the busy flag and the open dialogs. Flows change it only through
// the functions here.
import type { EnvConflict, InstallResult } from "../../../lib/agentRecords";
import { createStore, useStore } from "../../../lib/store";
import { readStorageJson, writeStorage } from "../../../lib/storage";
import { setHubContext } from "../../../lib/shell";
import { AGENT_IDS, DEFAULT_AGENT } from "../catalog";
import { extendConnectionOrder, type Detection, type FailureKind, type Phase } from "../logic";
import type { RestoreReport } from "../restoreReport";

export const DISCONNECTED_KEY = "pellorarouter.disconnectedAgents.v1";

export interface Dialogs {
  scene?: { agentId: string; selected: "pellora-gpt" | "pellora-domestic" };
  success?: { agentId: string; notDetected: boolean };
  failure?: { agentId: string; kind: FailureKind };
  /** `detail` is the host's own message when the shown text replaced it. */
  disconnect?: { agentId: string; phase: "confirm" | "failed"; message?: string; detail?: string };
  disconnected?: { agentId: string; report: RestoreReport; needsRestart: boolean };
  diagnose?: {
    agentId: string;
    ok: boolean;
    issues: string[];
    checked: string[];
    conflicts: EnvConflict[];
    reported: boolean;
  };
  /** The setup guide of an upgrade campaign, about this (desktop) agent. */
  claudeGuide?: { agentId: string };
  /** A try of a command-line agent: running while `result` is missing. */
  tryAgent?: { agentId: string; result?: TryResult };
}

/** What the host answers for one try of an agent (texts already cleaned and keys hidden). */
export interface TryResult {
  ok: boolean;
  reason: TryFailure | null;
  reply: string;
  durationMs: number;
  exitCode: number | null;
  conflicts: EnvConflict[];
  log: string;
  model: string | null;
  /** What was looked at to judge the route: "configuration", "environment", "agentReport". */
  checked: string[];
  /** The variable that routed the agent elsewhere, when one did. */
  variable?: string;
  limitMs?: number;
}

export type TryFailure =
  | "not_installed"
  | "not_connected"
  | "other_key"
  | "busy"
  | "start_failed"
  | "cancelled"
  | "timed_out"
  | "exited"
  | "no_reply"
  | "not_through_larkspan"
  | "unavailable";

export interface StepDisplay {
  step: number;
  /** resource keys by step number */
  labels: Record<number, string>;
  total: number;
  slow: boolean;
}

export interface HubState {
  detections: Record<string, Detection>;
  phases: Record<string, Phase>;
  disconnected: string[];
  missing: Record<string, boolean>;
  dismissed: string[];
  order: string[];
  selected: string;
  steps: StepDisplay;
  progress: number;
  busy: boolean;
  launching: string | null;
  lastInstall: InstallResult | null;
  dialogs: Dialogs;
}

/** Stored ids that are catalog agents; anything unreadable counts as empty. */
export function loadDisconnected(): string[] {
  const value = readStorageJson<unknown>(DISCONNECTED_KEY, []);
  if (!Array.isArray(value)) return [];
  return value.filter((id): id is string => typeof id === "string" && AGENT_IDS.includes(id));
}

const NO_STEPS: StepDisplay = { step: 0, labels: {}, total: 0, slow: false };

function initialState(): HubState {
  return {
    detections: {},
    phases: {},
    disconnected: loadDisconnected(),
    missing: {},
    dismissed: [],
    order: [],
    selected: DEFAULT_AGENT,
    steps: NO_STEPS,
    progress: 0,
    busy: false,
    launching: null,
    lastInstall: null,
    dialogs: {},
  };
}

export const hubStore = createStore<HubState>(initialState());

export function useHub<S>(select: (state: HubState) => S): S {
  return useStore(hubStore, select);
}

export function hub(): HubState {
  return hubStore.get();
}

/** Every change keeps the connection order up to date and tells telemetry the active agent. */
function update(change: (state: HubState) => HubState): void {
  hubStore.set((state) => {
    const next = change(state);
    const order = extendConnectionOrder(next.order, next.phases, next.detections);
    return order.length === next.order.length ? next : { ...next, order };
  });
  const { phases, selected } = hubStore.get();
  setHubContext({ agentPhase: phases[selected] ?? "idle", activeAgentId: selected });
}

export function storeDetection(detection: Detection): void {
  update((state) => ({ ...state, detections: { ...state.detections, [detection.agentId]: detection } }));
}

export function replaceDetection(agentId: string, change: (detection: Detection) => Detection): void {
  update((state) => {
    const current = state.detections[agentId];
    if (!current) return state;
    return { ...state, detections: { ...state.detections, [agentId]: change(current) } };
  });
}

export function setPhase(agentId: string, phase: Phase): void {
  update((state) => {
    const phases = { ...state.phases };
    if (phase === "idle") delete phases[agentId];
    else phases[agentId] = phase;
    return { ...state, phases };
  });
}

export function select(agentId: string): void {
  update((state) => ({ ...state, selected: agentId }));
}

export function setBusy(busy: boolean): void {
  update((state) => ({ ...state, busy }));
}

export function setLaunching(launching: string | null): void {
  update((state) => ({ ...state, launching }));
}

export function setMissing(agentId: string, missing: boolean): void {
  update((state) => ({ ...state, missing: { ...state.missing, [agentId]: missing } }));
}

export function dismissHint(agentId: string): void {
  update((state) => (state.dismissed.includes(agentId) ? state : { ...state, dismissed: [...state.dismissed, agentId] }));
}

export function setLastInstall(lastInstall: InstallResult | null): void {
  update((state) => ({ ...state, lastInstall }));
}

function persistDisconnected(ids: string[]): void {
  writeStorage(DISCONNECTED_KEY, JSON.stringify(ids));
}

export function addDisconnected(ids: string[]): void {
  const current = hub().disconnected;
  const next = [...current, ...ids.filter((id) => !current.includes(id))];
  if (next.length === current.length) return;
  update((state) => ({ ...state, disconnected: next }));
  persistDisconnected(next);
}

export function removeDisconnected(ids: string[]): void {
  const current = hub().disconnected;
  const next = current.filter((id) => !ids.includes(id));
  if (next.length === current.length) return;
  update((state) => ({ ...state, disconnected: next }));
  persistDisconnected(next);
}

// ---- step display -------------------------------------------------------------

export const SLOW_NETWORK_MS = 18_000;
let slowTimer: ReturnType<typeof setTimeout> | undefined;

export function setStepLabels(labels: Record<number, string>, total: number): void {
  update((state) => ({ ...state, steps: { ...state.steps, labels, total } }));
}

/**
 * A step change clears the slow-network flag; 18 s on a non-zero step set it. The bar starts
 * from 0 when a flow starts; step 0 during the flow's last part (the follow-up detection)
 * keeps it where it is.
 */
export function setStep(step: number): void {
  clearTimeout(slowTimer);
  update((state) => ({
    ...state,
    steps: { ...state.steps, step, slow: false },
    progress: state.steps.step === 0 && step > 0 ? 0 : state.progress,
  }));
  if (step > 0) {
    slowTimer = setTimeout(() => update((state) => ({ ...state, steps: { ...state.steps, slow: true } })), SLOW_NETWORK_MS);
  }
}

export function setProgress(progress: number): void {
  update((state) => ({ ...state, progress }));
}

// ---- dialogs ------------------------------------------------------------------

export function openDialog<K extends keyof Dialogs>(name: K, value: Dialogs[K]): void {
  update((state) => ({ ...state, dialogs: { ...state.dialogs, [name]: value } }));
}

export function closeDialog(name: keyof Dialogs): void {
  update((state) => {
    const dialogs = { ...state.dialogs };
    delete dialogs[name];
    return { ...state, dialogs };
  });
}

/**
 * Log-out forgets the account's agents: detections, phases, the connection order, the step
 * display, the selected agent, the last install result and the dialogs. What belongs to the
 * machine survives it: the disconnected memory, the missing-after-connect flags, the dismissed
 * hints, and the busy and launching marks of a flow still running.
 */
export function resetHub(): void {
  clearTimeout(slowTimer);
  hubStore.set((state) => ({
    ...initialState(),
    disconnected: loadDisconnected(),
    missing: state.missing,
    dismissed: state.dismissed,
    busy: state.busy,
    launching: state.launching,
  }));
  setHubContext({ agentPhase: "idle", activeAgentId: DEFAULT_AGENT });
}
