// Build-time only: the login screen as the page's first render makes it, for each language, so
// the page can show it before the interface's script has run and React then adopts it.
import { StrictMode } from "react";
import { renderToString } from "react-dom/server";
import { App } from "../app/App";
import { loadScreen } from "../app/screens";
import { initI18n, type Language } from "../i18n";
import { resetLoginForm } from "../features/login/stores/loginForm";
import { setScreen } from "../lib/shell";

export { LANGUAGES } from "../i18n";
export { VERSION_TOKEN } from "./show";

/** The markup of the first render of <App /> on the login screen in `language`. */
export async function renderLoginScreen(language: Language): Promise<string> {
  await initI18n(language);
  await loadScreen("login");
  resetLoginForm();
  setScreen("login");
  return renderToString(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
