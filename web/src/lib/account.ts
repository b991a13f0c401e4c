// Sign-out, session expiry (at most once per sign-in) and saving the session.
import { i18n } from "../i18n";
import { errorText } from "./errorText";
import { invoke } from "./invoke";
import type { LoginSession } from "./loginSession";
import { siteUrl } from "./settings";
import {
  initialHubContext,
  notifySignOut,
  shellStore,
  showBanner,
} from "./shell";
import { track } from "./track";

let expiryArmed = true;

/** Called on every sign-in and session restore. */
export function armSessionExpiry(): void {
  expiryArmed = true;
}

async function clearStoredSession(): Promise<void> {
  try {
    await invoke("clear_login_session");
  } catch (error) {
    showBanner({ kind: "error", title: i18n.t("banner.clearSessionFailed"), text: errorText(error) });
  }
}

function leaveAccount(resetHub: boolean): void {
  shellStore.set((state) => ({
    ...state,
    session: null,
    banner: null,
    menuOpen: false,
    fastModeVisible: false,
    serviceTier: null,
    hub: resetHub ? initialHubContext() : state.hub,
    screen: "login",
  }));
}

/** The user menu's "Log Out". */
export async function logOut(): Promise<void> {
  track("desktop.logout_clicked");
  expiryArmed = false;
  const cleared = clearStoredSession();
  leaveAccount(true);
  notifySignOut("logout");
  await cleared;
}

/** A 401-class failure of an account command: back to the login screen, once. */
export async function expireSession(): Promise<void> {
  if (!expiryArmed) return;
  expiryArmed = false;
  const cleared = clearStoredSession();
  leaveAccount(false);
  notifySignOut("expired");
  await cleared;
}

/** Saves the session through the bridge when it carries an API key. */
export async function persistSession(session: LoginSession): Promise<void> {
  if (!session.apiKey) return;
  try {
    await invoke("save_login_session", { siteUrl: siteUrl(), account: session });
  } catch (error) {
    showBanner({ kind: "error", title: i18n.t("banner.saveSessionFailed"), text: errorText(error) });
  }
}
