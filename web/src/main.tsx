import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { initI18n } from "./i18n";
import { resetLoginForm } from "./features/login/stores/loginForm";
import { recordEvent, reportError, startReporter } from "./features/telemetry/reporter";
import { siteUrl } from "./lib/settings";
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

async function start(): Promise<void> {
  await initI18n();
  // The form's defaults (method, country) follow the language chosen just now.
  resetLoginForm();
  installWindowChrome();
  setTelemetrySink((event, properties, user) => recordEvent(siteUrl(), event, { user, properties }));
  startReporter(siteUrl());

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
