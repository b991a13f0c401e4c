// The persistent event queue: oldest first, at most 500 entries and 1,000,000 characters.
import { readStorage, writeStorage } from "../../lib/storage";

export const QUEUE_KEY = "pellorarouter.telemetry.pending_events";
export const QUEUE_MAX_ENTRIES = 500;
export const QUEUE_MAX_CHARS = 1_000_000;

export interface QueueEntry {
  siteUrl: string;
  payload: { eventId: string } & Record<string, unknown>;
}

/** An entry that can be delivered and then removed by its event id. */
function isEntry(value: unknown): value is QueueEntry {
  if (!value || typeof value !== "object") return false;
  const { siteUrl, payload } = value as { siteUrl?: unknown; payload?: unknown };
  return (
    typeof siteUrl === "string" &&
    !!payload &&
    typeof payload === "object" &&
    !Array.isArray(payload) &&
    typeof (payload as { eventId?: unknown }).eventId === "string"
  );
}

/** The stored queue; entries of any other shape are skipped so they never block delivery. */
export function readQueue(): QueueEntry[] {
  const text = readStorage(QUEUE_KEY);
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.slice(-QUEUE_MAX_ENTRIES).filter(isEntry) : [];
  } catch {
    return [];
  }
}

/** Encodes the queue within its limits, dropping the oldest entries first. */
export function encodeQueue(entries: QueueEntry[]): string {
  let kept = entries.slice(-QUEUE_MAX_ENTRIES);
  let text = JSON.stringify(kept);
  while (text.length > QUEUE_MAX_CHARS && kept.length > 1) {
    kept = kept.slice(1);
    text = JSON.stringify(kept);
  }
  return text.length > QUEUE_MAX_CHARS ? "[]" : text;
}

export function writeQueue(entries: QueueEntry[]): void {
  writeStorage(QUEUE_KEY, encodeQueue(entries));
}
