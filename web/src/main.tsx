import "./app/boot";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { loadScreen } from "./app/screens";
import { recordAppStarted, restoreSessionAtStart } from "./app/session";
import { initI18n } from "./i18n";
import { recordEvent, reportError, startReporter } from "./features/telemetry/reporter";
import { siteUrl } from "./lib/settings";
import { shellStore } from "./lib/shell";
import { setTelemetrySink } from "./lib/track";
import { installWindowChrome } from "./lib/windowChrome";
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

async function start(): Promise<void> {
  await initI18n();
  installWindowChrome();
  setTelemetrySink((event, properties, user) => recordEvent(siteUrl(), event, { user, properties }));
  startReporter(siteUrl());
  recordAppStarted();
  await Promise.race([
    firstScreenReady().catch(() => undefined),
    new Promise((resolve) => setTimeout(resolve, SPLASH_AFTER_MS)),
  ]);

  const element = document.getElementById("root");
  if (!element) return;
  const componentStack = (info: { componentStack?: string }) => info.componentStack ?? null;
  createRoot(element, {
    onCaughtError: (error, info) => {
      console.error(error);
      reportError("react.caught", error, { componentStack: componentStack(info) });
    },
    onUncaughtError: (error, info) => {
      console.error(error);
      reportError("react.uncaught", error, { componentStack: componentStack(info), fatal: true });
    },
    onRecoverableError: (error, info) => {
      console.warn(error);
      reportError("react.recoverable", error, { componentStack: componentStack(info) });
    },
  }).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

void start();
