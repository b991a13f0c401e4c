import { useEffect } from "react";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { Toast } from "../components/Toast";
import { i18n, normalizeLanguage } from "../i18n";
import { expireSession } from "../lib/account";
import { errorText } from "../lib/errorText";
import { invoke, SESSION_EXPIRED_EVENT, AuthSessionExpiredError } from "../lib/invoke";
import { onSignOut, setScreen, shellStore, showBanner, useShell } from "../lib/shell";
import { track } from "../lib/track";
import { loadFastMode } from "../features/hub/flows/fastMode";
import { LoginScreen } from "../features/login/components/LoginScreen";
import { resetLoginForm } from "../features/login/stores/loginForm";
import { loadDiscounts } from "../features/wallet/stores/wallet";
import { AboutDialog } from "./AboutDialog";
import { ContactDialog } from "./ContactDialog";
import { MainScreen } from "./MainScreen";
import { completeSignIn, recordAppStarted, restoreSessionAtStart } from "./session";
import { Splash } from "./Splash";

let started = false;

/** Once per page load, even when the root renders twice in development. */
function startOnce(): void {
  if (started) return;
  started = true;
  recordAppStarted();
  window.addEventListener(SESSION_EXPIRED_EVENT, () => void expireSession());
  onSignOut((kind) => {
    if (kind === "logout") resetLoginForm();
  });
  let previous = normalizeLanguage(i18n.language);
  i18n.on("languageChanged", (next) => {
    const to = normalizeLanguage(next) ?? "en-US";
    if (to !== previous) track("desktop.language_changed", { from: previous, to });
    previous = to;
  });
  void restoreSessionAtStart();
}

/** On entering the main screen with a session: fast-mode state and the built-in task list. */
async function enterMain(): Promise<void> {
  const session = shellStore.get().session;
  if (!session) return;
  loadFastMode(session);
  try {
    await invoke("agent_list_tasks");
  } catch (error) {
    if (!(error instanceof AuthSessionExpiredError)) {
      showBanner({ kind: "error", title: i18n.t("banner.loadTasksFailed"), text: errorText(error) });
    }
  }
}

export function App() {
  const screen = useShell((state) => state.screen);
  const session = useShell((state) => state.session);
  const contactOpen = useShell((state) => state.contactOpen);
  const aboutOpen = useShell((state) => state.aboutOpen);
  const credentials = session ? `${session.authToken ?? ""}\u0000${session.apiKey ?? ""}` : null;

  useEffect(startOnce, []);

  // Discounts follow the session's credentials.
  useEffect(() => {
    if (credentials !== null) void loadDiscounts();
  }, [credentials]);

  useEffect(() => {
    if (screen === "main" && !session) setScreen("login");
  }, [screen, session]);

  const inMain = screen === "main" && session !== null;
  useEffect(() => {
    if (inMain) void enterMain();
  }, [inMain, credentials]);

  return (
    <>
      {/* A new key per screen replays the CSS fade-in. */}
      <div key={screen} className="screen">
        <ErrorBoundary>
          {screen === "loading" ? <Splash /> : null}
          {screen === "login" ? <LoginScreen onSignedIn={completeSignIn} /> : null}
          {screen === "main" ? <MainScreen /> : null}
        </ErrorBoundary>
      </div>
      {contactOpen ? <ContactDialog /> : null}
      {aboutOpen ? <AboutDialog /> : null}
      <Toast />
    </>
  );
}
