// The classic script after the root element: shows the prerendered login screen when start-up
// will lead to it (its markup put in at build time), or a returning user's main screen from the
// snapshot the host served, then starts the interface.
import { markFirstScreen } from "../app/firstScreen";
import { chooseStartLanguage } from "../i18n/language";
import { MAIN_SNAPSHOT, readSnapshot, showSnapshot, snapshotInputs } from "../lib/mainSnapshot";
import { markAfterPaint, ROWS_MARK } from "../lib/paintMarks";
import { appVersion } from "../lib/settings";
import { SESSION_STORAGE_KEY } from "../lib/loginSession";
import { startState } from "../lib/startState";
import { localStorageOrNull, readStorage } from "../lib/storage";
import { holdsSession, PRERENDERED_ATTRIBUTE, showPrerendered, type Prerendered } from "./show";

declare const __LOGIN_SCREENS__: Prerendered;

/** The main screen's snapshot, when the session stored is the one it was drawn for and it
 * would be drawn from the same again. */
function showMainSnapshot(root: HTMLElement | null, language: string): boolean {
  const start = startState();
  const served = window.__LARKSPAN_START__;
  const snapshot = readSnapshot((served as { screen?: unknown } | undefined)?.screen);
  if (!root || root.firstChild || !start || !snapshot) return false;
  const inputs = snapshotInputs(served, { language, version: appVersion(), platform: navigator.platform ?? "", storage: localStorageOrNull() });
  if (inputs !== snapshot.inputs) return false;
  showSnapshot(root, snapshot, start.wallet, language);
  root.setAttribute(PRERENDERED_ATTRIBUTE, MAIN_SNAPSHOT);
  root.setAttribute("inert", "");
  // Its rows are the host's detection of this start.
  void markAfterPaint(ROWS_MARK);
  return true;
}

performance.mark("larkspan:first-script");
const root = document.getElementById("root");
const language = chooseStartLanguage();
const shown =
  showMainSnapshot(root, language) ||
  showPrerendered(__LOGIN_SCREENS__, {
    root,
    language,
    version: appVersion(),
    sessionStored: holdsSession(readStorage(SESSION_STORAGE_KEY)),
  });
// The built page preloads the interface's bundle instead of running it: run at once, its
// parsing and first run would hold back the frame that shows this screen. It runs once that
// frame is painted, or at once when nothing was shown. In development index.html runs the
// interface itself.
const entry = document.querySelector<HTMLLinkElement>("link[data-interface]");
const startInterface = () => {
  if (entry) void import(/* @vite-ignore */ entry.href);
};
if (shown) {
  performance.mark("larkspan:first-screen-built");
  void markFirstScreen().then(() => setTimeout(startInterface, 0));
}
else startInterface();
