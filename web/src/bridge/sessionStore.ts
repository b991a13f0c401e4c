// The login session in local storage. Its credentials are sealed by the host for the signed-in
// user before they are stored and unsealed when they are read.
import { PROTECTED_PREFIX, SECRET_FIELDS, SESSION_KEY } from "./constants";
import { messageOf } from "./diagnostics";
import type { JsonRecord, Native } from "./types";

export interface SessionStore {
  /** The stored record, or null for anything missing or unreadable; never fails. */
  load(): Promise<JsonRecord | null>;
  /** Stores the record (null or nothing stores "null"); never fails, answers null. */
  save(record: unknown): Promise<null>;
}

export interface SessionDeps {
  /** Read at each access: a disabled storage throws on the access itself. */
  storage: () => Storage;
  native: Native;
  recordError: (cmd: string, msg: string) => void;
}

export function isRecord(value: unknown): value is JsonRecord {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function createSessionStore({ storage, native, recordError }: SessionDeps): SessionStore {
  function readStoredText(): string | null {
    try {
      return storage().getItem(SESSION_KEY);
    } catch {
      return null;
    }
  }

  function writeStoredText(text: string): void {
    try {
      storage().setItem(SESSION_KEY, text);
    } catch {
      // Quota or disabled storage: the interface keeps its in-memory copy.
    }
  }

  async function load(): Promise<JsonRecord | null> {
    const text = readStoredText();
    if (!text) return null;
    let record: unknown;
    try {
      record = JSON.parse(text);
    } catch {
      return null;
    }
    if (!isRecord(record)) return null;
    try {
      for (const field of SECRET_FIELDS) {
        const value = record[field];
        // A value without the prefix was stored before protection existed.
        if (typeof value !== "string" || value.indexOf(PROTECTED_PREFIX) !== 0) continue;
        const reply = (await native("unprotect_secret", { value })) as { value?: unknown } | null;
        if (!reply || typeof reply.value !== "string") return null;
        record[field] = reply.value;
      }
    } catch {
      return null;
    }
    return record;
  }

  async function protectRecord(record: JsonRecord): Promise<JsonRecord> {
    const stored = Object.assign({}, record);
    for (const field of SECRET_FIELDS) {
      const value = stored[field];
      if (typeof value !== "string" || value === "") continue;
      const reply = (await native("protect_secret", { value })) as { protected?: unknown } | null;
      const sealed = reply && reply["protected"];
      if (typeof sealed !== "string" || sealed.indexOf(PROTECTED_PREFIX) !== 0) {
        throw new Error("credential protection returned no protected text");
      }
      stored[field] = sealed;
    }
    return stored;
  }

  async function save(record: unknown): Promise<null> {
    if (record === undefined || record === null) {
      writeStoredText("null");
      return null;
    }
    let stored = record;
    if (isRecord(record)) {
      try {
        stored = await protectRecord(record);
      } catch (error) {
        // Never fall back to clear text: keep whatever was stored before.
        recordError("protect_secret", messageOf(error));
        return null;
      }
    }
    let text: string | undefined;
    try {
      text = JSON.stringify(stored);
    } catch {
      return null;
    }
    writeStoredText(text === undefined ? "null" : text);
    return null;
  }

  return { load, save };
}
