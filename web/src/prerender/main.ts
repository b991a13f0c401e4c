// The classic script after the root element: shows the prerendered login screen when start-up
// will lead to it, then starts the interface. The markup is put in at build time.
import { markFirstScreen } from "../app/firstScreen";
import { chooseStartLanguage } from "../i18n/language";
import { appVersion } from "../lib/settings";
import { SESSION_STORAGE_KEY } from "../lib/loginSession";
import { holdsSession, showPrerendered, type Prerendered } from "./show";

declare const __LOGIN_SCREENS__: Prerendered;

function storedSession(): string | null {
  try {
    return window.localStorage.getItem(SESSION_STORAGE_KEY);
  } catch {
    // The bridge reads no session from a storage that fails either.
    return null;
  }
}

const shown = showPrerendered(__LOGIN_SCREENS__, {
  root: document.getElementById("root"),
  language: chooseStartLanguage(),
  version: appVersion(),
  sessionStored: holdsSession(storedSession()),
});
// The built page preloads the interface's bundle instead of running it: run at once, its
// parsing and first run would hold back the frame that shows this screen. It runs once that
// frame is painted, or at once when nothing was shown. In development index.html runs the
// interface itself.
const entry = document.querySelector<HTMLLinkElement>("link[data-interface]");
const startInterface = () => {
  if (entry) void import(/* @vite-ignore */ entry.href);
};
if (shown) void markFirstScreen().then(() => setTimeout(startInterface, 0));
else startInterface();
