// Every local-storage access of the interface goes through here: a failure
// (storage disabled, quota, privacy mode) counts as "not set" and is never shown.

/** The page's local storage, or null where even reaching it fails. */
export function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // ignored like every other storage failure
  }
}

export function readStorageJson<T>(key: string, fallback: T): T {
  const text = readStorage(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export const STORAGE_KEYS = {
  inviteEngaged: "pellorarouter.invite.engaged",
  orgSelection: "pellorarouter.enterprise.orgSelection",
  updateDismissed: (version: string) => `pellorarouter.update.dismissed.${version}`,
} as const;
