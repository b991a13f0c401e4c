// Trying a connected command-line agent: the agent itself answers one prompt, through Larkspan
// if its files and environment let it. The host runs it; the page shows progress and the answer.
import { failureText, invoke } from "../../../lib/invoke";
import type { EnvConflict } from "../../../lib/agentRecords";
import { catalogAgent } from "../catalog";
import { closeDialog, hub, openDialog, type TryFailure, type TryResult } from "../state/hubStore";
import { apiKey, consoleLine, trackAgent } from "./common";
import "../tryTexts";

/** The rows the host can try: the command-line agents. */
export function canTry(agentId: string): boolean {
  return catalogAgent(agentId)?.tryable === true;
}

const FAILURES: readonly TryFailure[] = [
  "not_installed",
  "not_connected",
  "other_key",
  "busy",
  "start_failed",
  "cancelled",
  "timed_out",
  "exited",
  "no_reply",
  "not_through_larkspan",
];

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

function conflictsOf(value: unknown): EnvConflict[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
    .map((item) => ({ varName: text(item.varName), varValue: text(item.varValue), sourcePath: text(item.sourcePath) }))
    .filter((conflict) => conflict.varName !== "");
}

/** The host's answer as the dialog reads it; anything malformed reads as "could not be run". */
export function readTryResult(value: unknown): TryResult {
  const answer = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const ok = answer.ok === true;
  const reason = FAILURES.find((failure) => failure === answer.reason) ?? "unavailable";
  return {
    ok,
    reason: ok ? null : reason,
    reply: text(answer.reply),
    durationMs: count(answer.durationMs) ?? 0,
    exitCode: count(answer.exitCode),
    conflicts: conflictsOf(answer.conflicts),
    log: text(answer.log),
    model: text(answer.model) || null,
    checked: Array.isArray(answer.checked) ? answer.checked.filter((item): item is string => typeof item === "string") : [],
    ...(typeof answer.variable === "string" ? { variable: answer.variable } : {}),
    ...(count(answer.limitMs) !== null ? { limitMs: count(answer.limitMs) as number } : {}),
  };
}

function running(agentId: string): boolean {
  const current = hub().dialogs.tryAgent;
  return current !== undefined && current.agentId === agentId && current.result === undefined;
}

/** Runs one try and shows it; `source` is where it was started from (telemetry only). */
export async function tryAgent(agentId: string, source: "agent_row" | "diagnose"): Promise<void> {
  if (!canTry(agentId) || running(agentId)) return;
  openDialog("tryAgent", { agentId });
  trackAgent("desktop.agent_try_started", agentId, { source });
  let result: TryResult;
  try {
    result = readTryResult(await invoke("try_agent", { agentId, apiKey: apiKey() ?? "" }));
  } catch (error) {
    consoleLine("error", "try_agent", "failed", { agentId, error: failureText(error) });
    result = { ...readTryResult(null), log: failureText(error) };
  }
  // Never the reply or the log: what the agent printed stays on this computer.
  if (result.ok) {
    trackAgent("desktop.agent_try_succeeded", agentId, { source, durationMs: result.durationMs, model: result.model });
  } else {
    trackAgent("desktop.agent_try_failed", agentId, {
      source,
      reason: result.reason,
      exitCode: result.exitCode,
      durationMs: result.durationMs,
      conflicts: result.conflicts.map((conflict) => conflict.varName),
    });
  }
  // A cancel closed the dialog meanwhile: nothing is left to show.
  if (running(agentId)) openDialog("tryAgent", { agentId, result });
}

/** Closes the dialog and, while the try runs, ends the agent. */
export function closeTry(): void {
  const current = hub().dialogs.tryAgent;
  closeDialog("tryAgent");
  if (current && current.result === undefined) {
    void invoke("try_agent_cancel", { agentId: current.agentId }).catch(() => undefined);
  }
}
