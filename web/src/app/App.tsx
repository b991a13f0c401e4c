import { useEffect } from "react";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { Toast } from "../components/Toast";
import { i18n, loadFallbackTexts, normalizeLanguage } from "../i18n";
import { expireSession } from "../lib/account";
import { SESSION_EXPIRED_EVENT } from "../lib/invoke";
import { setScreen, useShell } from "../lib/shell";
import { track } from "../lib/track";
import { loadDiscounts } from "../features/wallet/stores/wallet";
import { AboutDialog } from "./AboutDialog";
import { ContactDialog } from "./ContactDialog";
import { markFirstScreen, markInteractive } from "./firstScreen";
import { loadScreen, useLoadedScreens } from "./screens";
import { completeSignIn } from "./enterAccount";
import { Splash } from "./Splash";

let started = false;
// The screen drawn first appears at once; every later one fades in.
let firstScreenKey: string | null = null;

/** Once per page load, even when the root renders twice in development. */
function startOnce(): void {
  if (started) return;
  started = true;
  window.addEventListener(SESSION_EXPIRED_EVENT, () => void expireSession());
  let previous = normalizeLanguage(i18n.language);
  i18n.on("languageChanged", (next) => {
    const to = normalizeLanguage(next) ?? "en-US";
    if (to !== previous) track("desktop.language_changed", { from: previous, to });
    previous = to;
  });
}

export function App() {
  const screen = useShell((state) => state.screen);
  firstScreenKey ??= screen;
  const session = useShell((state) => state.session);
  const contactOpen = useShell((state) => state.contactOpen);
  const aboutOpen = useShell((state) => state.aboutOpen);
  const credentials = session ? `${session.authToken ?? ""}\u0000${session.apiKey ?? ""}` : null;
  const { login: LoginScreen, main: MainScreen } = useLoadedScreens();

  useEffect(startOnce, []);

  useEffect(() => {
    if (screen !== "loading") void loadScreen(screen);
  }, [screen]);

  // A real screen, not the splash while its chunk loads.
  const shown = (screen === "login" && LoginScreen !== undefined) || (screen === "main" && MainScreen !== undefined);
  useEffect(() => {
    if (!shown) return;
    markInteractive();
    // English, the fallback texts, once the first screen shows rather than before it.
    void markFirstScreen().then(loadFallbackTexts);
  }, [shown]);

  // Discounts follow the session's credentials.
  useEffect(() => {
    if (credentials !== null) void loadDiscounts();
  }, [credentials]);

  useEffect(() => {
    if (screen === "main" && !session) setScreen("login");
  }, [screen, session]);

  // A screen whose chunk has not arrived yet shows the splash meanwhile.
  let content = <Splash />;
  if (screen === "login" && LoginScreen) content = <LoginScreen onSignedIn={completeSignIn} />;
  if (screen === "main" && MainScreen) content = <MainScreen />;

  return (
    <>
      {/* A new key per screen replays the CSS fade-in. */}
      <div key={screen} className={screen === firstScreenKey ? "screen" : "screen screen--enter"}>
        <ErrorBoundary>{content}</ErrorBoundary>
      </div>
      {contactOpen ? <ContactDialog /> : null}
      {aboutOpen ? <AboutDialog /> : null}
      <Toast />
    </>
  );
}
