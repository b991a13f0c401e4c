// Records usage events and error reports into the persistent queue and hands them to
// the bridge one at a time, oldest first.
import { currentLanguage } from "../../i18n";
import type { TelemetryEnvironment } from "../../lib/commands";
import { COMMAND_ERROR_EVENT, rawInvoke } from "../../lib/invoke";
import { APP_VERSION } from "../../lib/settings";
import { readStorage, writeStorage } from "../../lib/storage";
import type { TelemetryProperties, TelemetryUser } from "../../lib/track";
import { errorProperties, type ErrorContext, type ErrorSource } from "./errorReport";
import { readQueue, writeQueue, type QueueEntry } from "./queue";
import { currentSession } from "../../lib/shell";
import { sanitizeDeep, setKnownSecrets } from "./sanitize";

// The session's own credentials are redacted by value, whatever their format.
setKnownSecrets(() => {
  const session = currentSession();
  return { apiKey: session?.apiKey, authToken: session?.authToken };
});

export const DEVICE_ID_KEY = "pellorarouter.telemetry.device_id";
export const CLIENT_NAME = "pellorarouter-desktop";

export function randomId(prefix: string): string {
  const uuid =
    typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
      ? crypto.randomUUID()
      : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;
  return `${prefix}_${uuid}`;
}

const sessionId = randomId("session");

export function deviceId(): string {
  const stored = readStorage(DEVICE_ID_KEY);
  if (stored) return stored;
  const fresh = randomId("dev");
  // When storage cannot keep it, every event gets a fresh, unstored id.
  writeStorage(DEVICE_ID_KEY, fresh);
  return fresh;
}

export function browserName(userAgent: string): string {
  if (/Edg\//.test(userAgent)) return "edge";
  if (userAgent.includes("Chrome/")) return "chrome";
  if (/Safari\//.test(userAgent)) return "safari";
  if (userAgent.includes("Firefox/")) return "firefox";
  return "unknown";
}

export interface RecordOptions {
  user?: Partial<TelemetryUser>;
  properties?: TelemetryProperties;
}

export function buildEnvelope(event: string, options: RecordOptions = {}) {
  const user = options.user ?? {};
  return {
    eventId: randomId("evt"),
    event,
    timestamp: new Date().toISOString(),
    client: CLIENT_NAME,
    clientVersion: APP_VERSION,
    deviceId: deviceId(),
    user: {
      userId: user.userId ?? null,
      authState: user.authState ?? "anonymous",
      subscriptionType: user.subscriptionType ?? null,
      hasPaidLocalClaudeOauth: null,
    },
    deviceInfo: {
      platform: navigator.platform ?? "",
      browserName: browserName(navigator.userAgent ?? ""),
      browserVersion: navigator.appVersion ?? "",
      language: navigator.language ?? "",
      deviceClass: "desktop",
      isMobile: false,
      isWeChat: false,
    },
    properties: { language: currentLanguage(), sessionId, ...(options.properties ?? {}) },
  };
}

/** Records one event; never fails and never blocks. */
export function recordEvent(siteUrl: string, event: string, options: RecordOptions = {}): void {
  if (!siteUrl) return;
  try {
    const entry = sanitizeDeep({ siteUrl, payload: buildEnvelope(event, options) }) as QueueEntry;
    writeQueue([...readQueue(), entry]);
  } catch {
    return;
  }
  void flush();
}

// ---- delivery ---------------------------------------------------------------

let environment: Promise<TelemetryEnvironment | null> | null = null;

function deliveryEnvironment(): Promise<TelemetryEnvironment | null> {
  environment ??= rawInvoke("get_telemetry_environment").catch(() => null);
  return environment;
}

export function enrich(payload: QueueEntry["payload"], env: TelemetryEnvironment | null) {
  if (!env) return payload;
  const deviceInfo = (payload.deviceInfo ?? {}) as Record<string, unknown>;
  return {
    ...payload,
    clientVersion: env.pelloraVersion ? env.pelloraVersion : payload.clientVersion,
    deviceInfo: {
      ...deviceInfo,
      systemName: env.systemName ?? null,
      systemVersion: env.systemVersion ?? null,
      systemArch: env.systemArch ?? null,
      pelloraVersion: env.pelloraVersion ?? null,
      codexDesktopVersion: env.codexDesktopVersion ?? null,
      claudeDesktopVersion: env.claudeDesktopVersion ?? null,
      codexCliVersion: env.codexCliVersion ?? null,
      claudeCliVersion: env.claudeCliVersion ?? null,
    },
  };
}

let running: Promise<void> | null = null;

/** At most one flush at a time; a request while one runs joins it. */
export function flush(): Promise<void> {
  running ??= drain().finally(() => {
    running = null;
  });
  return running;
}

async function drain(): Promise<void> {
  const env = await deliveryEnvironment();
  for (;;) {
    const head = readQueue()[0];
    if (!head) return;
    try {
      await rawInvoke("track_telemetry_event", { siteUrl: head.siteUrl, payload: enrich(head.payload, env) });
    } catch {
      return; // stays at the head for the next flush
    }
    // Re-read: events recorded meanwhile must survive; remove by id, not position.
    writeQueue(readQueue().filter((entry) => entry?.payload?.eventId !== head.payload.eventId));
  }
}

// ---- error reports and the reporter's start ---------------------------------

let reporterSite = "";

export function reportError(source: ErrorSource, error: unknown, context: ErrorContext = {}): void {
  if (!reporterSite) return;
  try {
    recordEvent(reporterSite, "desktop.error_occurred", { properties: errorProperties(source, error, context) });
  } catch {
    // never fails
  }
}

let started = false;

export function startReporter(siteUrl: string): void {
  reporterSite = siteUrl;
  if (started) return;
  started = true;
  window.addEventListener("error", (event: ErrorEvent) => {
    reportError("window.error", event.error ?? event.message, {
      filename: event.filename || null,
      line: event.lineno ?? null,
      column: event.colno ?? null,
      fatal: true,
    });
  });
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    reportError("unhandledrejection", event.reason, { fatal: true });
  });
  window.addEventListener(COMMAND_ERROR_EVENT, (event) => {
    const detail = (event as CustomEvent<{ command?: string; error?: unknown }>).detail ?? {};
    reportError("host.command", detail.error, { operation: detail.command ?? null, fatal: false });
  });
  window.addEventListener("online", () => void flush());
  rawInvoke("take_pending_native_crash")
    .then((crash) => {
      if (crash !== null && crash !== undefined && crash !== "") reportError("native.panic", crash, { fatal: true });
    })
    .catch(() => undefined);
  void flush();
}

/** For tests: forget the cached environment and the running flush. */
export function resetReporterForTests(): void {
  environment = null;
  running = null;
}
