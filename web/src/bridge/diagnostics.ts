// Counters and an error log on the page's global object, for whoever inspects the page.
import { ERROR_MSG_LIMIT } from "./constants";
import type { BridgeGlobals } from "./types";

export type DiagnosticsTarget = Pick<BridgeGlobals, "__shimCalls" | "__shimErrors">;

export function countCall(target: DiagnosticsTarget, cmd: string): void {
  const calls = target.__shimCalls;
  const seen = Object.prototype.hasOwnProperty.call(calls, cmd) ? calls[cmd] : 0;
  calls[cmd] = seen + 1;
}

export function recordError(target: DiagnosticsTarget, cmd: string, msg: unknown): void {
  if (!Array.isArray(target.__shimErrors)) target.__shimErrors = [];
  target.__shimErrors.push({ cmd, msg: String(msg).slice(0, ERROR_MSG_LIMIT) });
}

/** A failure's message, or its string form when it has none (the host rejects with strings). */
export function messageOf(error: unknown): string {
  if (error !== null && error !== undefined && (error as { message?: unknown }).message !== undefined) {
    return String((error as { message: unknown }).message);
  }
  return String(error);
}
