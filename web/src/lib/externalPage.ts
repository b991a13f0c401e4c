// Pages of the service site and other URLs, opened in the user's browser by the host,
// with a new webview window as the fallback when the host cannot do it.
import { i18n } from "../i18n";
import { errorText } from "./errorText";
import { invoke } from "./invoke";
import { siteLink, siteUrl } from "./settings";
import { shellStore, showToast } from "./shell";
import { track } from "./track";

function openFallback(url: string, error: unknown): void {
  try {
    window.open(url, "_blank", "noopener");
  } catch {
    // nothing more to try
  }
  showToast(i18n.t("toast.openedInBrowser", { message: errorText(error) }));
}

/** Opens a site page ("/dashboard", "/share", ...) and records `desktop.external_page_opened`. */
export async function openSitePage(path: string, bridgeTrigger: string, page: string): Promise<void> {
  const session = shellStore.get().session;
  const options = {
    siteUrl: siteUrl(),
    path,
    authToken: session?.authToken ?? null,
    userId: session?.userId ?? null,
    username: session?.username || session?.userId || null,
    orgId: null,
    orgName: null,
    bridgeTrigger,
  };
  track("desktop.external_page_opened", { page });
  try {
    await invoke("open_site_page", { options });
  } catch (error) {
    openFallback(siteLink(path), error);
  }
}

/** Opens any URL in the browser, falling back to a new window. */
export async function openExternalUrl(url: string, page?: string): Promise<void> {
  if (page) track("desktop.external_page_opened", { page });
  try {
    await invoke("open_external_url", { url });
  } catch (error) {
    openFallback(url, error);
  }
}
