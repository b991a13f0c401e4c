// What every handler works with: the settings, the page's own fetch, the host and the session.
import type { BridgeSettings } from "./constants";
import type { SessionStore } from "./sessionStore";
import type { Fetch, Native } from "./types";

export interface Bridge {
  settings: BridgeSettings;
  /** The page's fetch as it was before the hook: the bridge's own traffic never re-enters it. */
  fetch: Fetch;
  native: Native;
  sessions: SessionStore;
}
