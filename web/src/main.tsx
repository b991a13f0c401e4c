import "./app/boot";
import { StrictMode } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import { App } from "./app/App";
import { loadScreen } from "./app/screens";
import { recordAppStarted, restoreSessionAtStart } from "./app/enterAccount";
import { currentLanguage, initI18n } from "./i18n";
import { DEFAULT_AGENT } from "./features/hub/catalog";
import { recordEvent, reportError, startReporter } from "./features/telemetry/reporter";
import { siteUrl } from "./lib/settings";
import { setDefaultAgent, shellStore } from "./lib/shell";
import { setTelemetrySink } from "./lib/track";
import { installWindowChrome } from "./lib/windowChrome";
import { PRERENDERED_ATTRIBUTE } from "./prerender/show";
// In cascade order.
import "./styles/fonts.css";
import "./styles/base.css";
import "./styles/controls.css";
import "./styles/dialog.css";
import "./styles/login.css";
import "./styles/main.css";
import "./styles/motion.css";

// How long start-up waits for the first screen before it shows the splash instead (a slow
// session restore); a first screen that is ready sooner is drawn directly.
const SPLASH_AFTER_MS = 250;

/** The stored session restored and the chunk of the screen it leads to fetched. */
async function firstScreenReady(): Promise<void> {
  await restoreSessionAtStart();
  const { screen } = shellStore.get();
  if (screen !== "loading") await loadScreen(screen);
}

/** Sets out how the interface's errors are reported; the same for a new root and an adopted one. */
function rootOptions() {
  const componentStack = (info: { componentStack?: string }) => info.componentStack ?? null;
  return {
    onCaughtError: (error: unknown, info: { componentStack?: string }) => {
      console.error(error);
      reportError("react.caught", error, { componentStack: componentStack(info) });
    },
    onUncaughtError: (error: unknown, info: { componentStack?: string }) => {
      console.error(error);
      reportError("react.uncaught", error, { componentStack: componentStack(info), fatal: true });
    },
    onRecoverableError: (error: unknown, info: { componentStack?: string }) => {
      console.warn(error);
      reportError("react.recoverable", error, { componentStack: componentStack(info) });
    },
  };
}

async function start(): Promise<void> {
  setDefaultAgent(DEFAULT_AGENT);
  await initI18n();
  installWindowChrome();
  setTelemetrySink((event, properties, user) => recordEvent(siteUrl(), event, { user, properties }));
  startReporter(siteUrl());
  recordAppStarted();
  const element = document.getElementById("root");
  if (!element) return;
  // A login screen already drawn from prerendered markup stays while the session is read: no
  // splash in between.
  const prerendered = element.getAttribute(PRERENDERED_ATTRIBUTE);
  if (prerendered) await firstScreenReady().catch(() => undefined);
  else
    await Promise.race([
      firstScreenReady().catch(() => undefined),
      new Promise((resolve) => setTimeout(resolve, SPLASH_AFTER_MS)),
    ]);

  const tree = (
    <StrictMode>
      <App />
    </StrictMode>
  );
  // The interface's first render is that markup when it shows the login screen in the same
  // language: it adopts those elements. Otherwise a new root replaces them in one commit.
  if (prerendered === currentLanguage() && shellStore.get().screen === "login") {
    hydrateRoot(element, tree, rootOptions());
  } else {
    createRoot(element, rootOptions()).render(tree);
  }
}

void start();
