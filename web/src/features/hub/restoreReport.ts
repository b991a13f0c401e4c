// What a disconnect gave back, read from the host's restore answer. The answer comes from
// outside the page: every field is checked before it is shown.
import type { FileOutcome } from "../../lib/agentRecords";

/** A file the user should hear about, with where its earlier state is kept. */
export interface RestoreNote {
  outcome: Extract<FileOutcome, "deletedWhileConnected" | "unparsable" | "notMerged" | "backupMissing" | "noBackup">;
  path: string;
  keptAt: string | null;
}

/** Changes to this program's own keys that were replaced by the user's earlier values. */
export interface OverriddenNote {
  path: string;
  /** Dotted key paths, or a dotenv file's names. */
  keys: string[];
  /** Where the file as it was is kept, when it was. */
  keptAt: string | null;
}

export interface RestoreReport {
  /** Something was given back and every file is the user's again. */
  restored: boolean;
  /** There was nothing to give back, and nothing still holds the connection. */
  nothing: boolean;
  /** A file still holds the connection, or the user's version of it is lost. */
  incomplete: boolean;
  keptChanges: number;
  notes: RestoreNote[];
  overridden: OverriddenNote[];
  /** The main file, for telemetry. */
  configPath: string | null;
}

const NOTED = new Set<string>(["deletedWhileConnected", "unparsable", "notMerged", "backupMissing", "noBackup"]);
const NOT_USERS = new Set<string>(["backupMissing", "noBackup"]);

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const count = (value: unknown): number =>
  typeof value === "number" && Number.isSafeInteger(value) && value > 0 ? value : 0;

export function readRestore(answer: unknown): RestoreReport {
  const record = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const files = Array.isArray(record.files) ? record.files : [];
  const notes: RestoreNote[] = [];
  const overridden: OverriddenNote[] = [];
  let firstPath: string | null = null;
  let lost = false;
  for (const entry of files) {
    if (!entry || typeof entry !== "object") continue;
    const file = entry as Record<string, unknown>;
    const path = text(file.path);
    if (!path) continue;
    firstPath ??= path;
    const outcome = text(file.outcome) ?? "";
    if (NOT_USERS.has(outcome)) lost = true;
    if (NOTED.has(outcome)) notes.push({ outcome: outcome as RestoreNote["outcome"], path, keptAt: text(file.keptAt) });
    const keys = Array.isArray(file.overridden) ? file.overridden.map(text).filter((key): key is string => key !== null) : [];
    if (keys.length > 0) overridden.push({ path, keys, keptAt: text(file.keptAt) });
  }
  return {
    restored: record.ok !== false && !lost,
    nothing: record.ok === false && !lost,
    incomplete: lost,
    keptChanges: count(record.keptChanges),
    notes,
    overridden,
    configPath: firstPath ?? text(record.restoredFrom),
  };
}
