// Telemetry entry points for the screens. The telemetry feature registers the recorder
// at start; until then (and in tests) events go nowhere.
import { ROUTER_ENV } from "./settings";
import { shellStore } from "./shell";
import type { LoginSession } from "./loginSession";

export interface TelemetryUser {
  userId: number | string | null;
  authState?: string;
  subscriptionType: string | null;
}

export type TelemetryProperties = Record<string, unknown>;
export type TelemetrySink = (event: string, properties: TelemetryProperties, user: TelemetryUser) => void;

let sink: TelemetrySink | null = null;

export function setTelemetrySink(next: TelemetrySink | null): void {
  sink = next;
}

export function userBlock(session: LoginSession | null | undefined): TelemetryUser {
  const userId = session?.userId ?? null;
  return {
    userId,
    authState: userId !== null && userId !== "" ? "authenticated" : "anonymous",
    subscriptionType: session?.billingMode ?? null,
  };
}

/** Records an event as it stands (the events that carry their own `routerEnv`, and errors). */
export function trackDirect(
  event: string,
  properties: TelemetryProperties = {},
  session: LoginSession | null = shellStore.get().session,
): void {
  try {
    sink?.(event, properties, userBlock(session));
  } catch {
    // recording never fails the caller
  }
}

/** The main-screen wrapper: adds `routerEnv`, `agentPhase` and `activeAgentId`. */
export function track(
  event: string,
  properties: TelemetryProperties = {},
  session: LoginSession | null = shellStore.get().session,
): void {
  const { hub } = shellStore.get();
  trackDirect(
    event,
    { routerEnv: ROUTER_ENV, agentPhase: hub.agentPhase, activeAgentId: hub.activeAgentId, ...properties },
    session,
  );
}
