// Deployment settings come from the host's page-side client; nothing here is hard-coded
// except the fallbacks used when the page runs outside the host (tests, dev server).

interface HostSettings {
  siteUrl?: unknown;
  apiBaseUrl?: unknown;
  version?: unknown;
}

function hostSettings(): HostSettings {
  const host = (window as unknown as { __LARKSPAN__?: { settings?: HostSettings } }).__LARKSPAN__;
  return host?.settings ?? {};
}

function text(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, "");
}

export const APP_VERSION = "0.2.39";
export const ROUTER_ENV = "prod";

/** The service site with a trailing "/", as the interface uses it. */
export function siteUrl(): string {
  return withoutTrailingSlash(text(hostSettings().siteUrl, window.location.origin)) + "/";
}

/** The API origin (the same as the site in this deployment). */
export function apiOrigin(): string {
  return withoutTrailingSlash(text(hostSettings().apiBaseUrl, siteUrl()));
}

export function apiBaseUrl(): string {
  return apiOrigin() + "/v1";
}

export function appVersion(): string {
  return text(hostSettings().version, APP_VERSION);
}

/** A site path resolved against the site URL ("/dashboard?buy=1" → site + that path). */
export function siteLink(path: string): string {
  return new URL(path.replace(/^\/+/, ""), siteUrl()).toString();
}

/** "darwin", "win32", "linux" from the browser's platform string, else that string, else "unknown". */
export function platformName(platform: string = navigator.platform ?? ""): string {
  const lower = platform.toLowerCase();
  if (lower.includes("mac")) return "darwin";
  if (lower.includes("win")) return "win32";
  if (lower.includes("linux")) return "linux";
  return platform || "unknown";
}

export function isWindowsPlatform(): boolean {
  return (navigator.platform ?? "").toLowerCase().includes("win");
}
