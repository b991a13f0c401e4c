// Entering the main screen: restoring a stored session at start and completing a sign-in.
import { i18n } from "../i18n";
import { armSessionExpiry, persistSession } from "../lib/account";
import { errorText } from "../lib/errorText";
import { AuthSessionExpiredError, invoke, invokeChecked } from "../lib/invoke";
import { accountOptions, DEFAULT_BILLING_MODE, type LoginSession } from "../lib/loginSession";
import { apiOrigin, appVersion, platformName, ROUTER_ENV, siteUrl } from "../lib/settings";
import { setScreen, setSession, shellStore, showBanner } from "../lib/shell";
import { track, trackDirect } from "../lib/track";
import { CLIENT_NAME } from "../features/telemetry/reporter";
import { clearBalance, loadAccount } from "../features/wallet/stores/wallet";
import type { SignInInfo } from "../features/login/stores/loginForm";

function withBillingMode(session: LoginSession): LoginSession {
  return { ...session, billingMode: session.billingMode || DEFAULT_BILLING_MODE };
}

/** The organisation context; the bridge lists no organisations, so the personal wallet follows. */
async function checkOrganizationsThenLoad(): Promise<void> {
  const session = shellStore.get().session;
  if (!session) return;
  const clientType = /win/i.test(navigator.userAgent) ? "windows" : "mac";
  try {
    await invokeChecked("get_enterprise_client_context", accountOptions(session, siteUrl(), { clientType }));
  } catch (error) {
    if (error instanceof AuthSessionExpiredError) return;
    track("desktop.enterprise_context_failed", { errorMessage: errorText(error), source: "enterprise_context" });
    showBanner({ kind: "error", title: i18n.t("banner.orgContextFailed"), text: errorText(error) });
  }
  clearBalance();
  await loadAccount();
}

/** Restores the stored session: resolves once the screen is chosen; the account's data then loads on its own. */
export async function restoreSessionAtStart(): Promise<void> {
  const startedLoading = () => shellStore.get().screen === "loading";
  let stored: LoginSession | null;
  try {
    stored = await invoke("load_login_session", { siteUrl: siteUrl() });
  } catch (error) {
    trackDirect("desktop.auth_session_restore_failed", { routerEnv: ROUTER_ENV, errorMessage: errorText(error) });
    setScreen("login");
    showBanner({ kind: "error", title: i18n.t("banner.restoreLoginFailed"), text: errorText(error) });
    return;
  }
  if (!stored || typeof stored !== "object") {
    if (startedLoading()) setScreen("login");
    return;
  }
  const session = withBillingMode(stored);
  armSessionExpiry();
  setSession(session);
  trackDirect("desktop.auth_session_restored", {
    routerEnv: ROUTER_ENV,
    billingMode: session.billingMode,
    hasKeyId: !!session.keyId,
  });
  setScreen("main");
  clearBalance();
  void checkOrganizationsThenLoad();
}

/** The login screen hands over a new session. */
export async function completeSignIn(signedIn: LoginSession, info: SignInInfo): Promise<void> {
  const session = withBillingMode(signedIn);
  armSessionExpiry();
  setSession(session);
  clearBalance();
  const common = {
    routerEnv: ROUTER_ENV,
    method: info.method,
    billingMode: session.billingMode,
    hasKeyId: !!session.keyId,
    hasInviteCode: info.hasInviteCode,
  };
  trackDirect("auth.login_succeeded", { ...common, source: CLIENT_NAME }, session);
  trackDirect(
    "desktop.login_succeeded",
    { ...common, hasDesktopLoginEventTicket: !!session.desktopClientLogin?.eventTicket },
    session,
  );
  void persistSession(session);
  setScreen("main");
  void checkOrganizationsThenLoad();
}

export function recordAppStarted(): void {
  console.info("[app_open] renderer_ready", { ts: new Date().toISOString(), version: appVersion() });
  trackDirect("desktop.app_started", { routerEnv: ROUTER_ENV, apiOrigin: apiOrigin(), platform: platformName() });
}
