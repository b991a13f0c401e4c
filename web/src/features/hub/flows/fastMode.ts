// The fast-mode switch on the row of the agent that has it: the account's service tier, one
// toggle at a time.
// The shell calls loadFastMode on entering the main screen.
import { AuthSessionExpiredError, invoke, invokeChecked } from "../../../lib/invoke";
import { errorText } from "../../../lib/errorText";
import { accountOptions, type LoginSession } from "../../../lib/loginSession";
import { siteUrl } from "../../../lib/settings";
import { onSignOut, setFastMode, shellStore } from "../../../lib/shell";
import { agentWith, DEFAULT_AGENT } from "../catalog";
import { trackAgent } from "./common";

/** The agent whose row carries the switch: fast-mode telemetry names it. */
const FAST_MODE_AGENT = agentWith((agent) => agent.fastMode) ?? DEFAULT_AGENT;

let inFlight = false;
let generation = 0;

onSignOut(() => {
  generation += 1;
  inFlight = false;
});

/** What the service answered, for the next start's first frame (sealed by the host). */
function rememberFastMode(): void {
  const { fastModeVisible, serviceTier } = shellStore.get();
  if (serviceTier === null) return;
  invoke("remember_start_state", { fastMode: { visible: fastModeVisible, serviceTier } }).catch(() => undefined);
}

/** On entering the main screen: whether the switch shows, and the account's tier. Until the
 * service answers, a returning user's switch shows as it last answered. */
export function loadFastMode(session: LoginSession): void {
  const options = accountOptions(session, siteUrl());
  const visible = invokeChecked("get_client_bootstrap_config", options).then((config) =>
    setFastMode({ fastModeVisible: config?.features?.codexFastMode?.visible === true }),
  );
  const tier = invokeChecked("get_user_service_tier", options).then(
    (answer) => {
      const serviceTier = answer?.serviceTier ?? "default";
      setFastMode({ serviceTier });
      trackAgent("desktop.codex_fast_preference_loaded", FAST_MODE_AGENT, { serviceTier, enabled: serviceTier === "priority" });
    },
    (error: unknown) => {
      trackAgent("desktop.codex_fast_preference_load_failed", FAST_MODE_AGENT, { errorMessage: errorText(error) });
      throw error;
    },
  );
  // Only both answers are the service's whole word, and only for the account still signed in.
  Promise.all([visible, tier])
    .then(() => {
      if (shellStore.get().session === session) rememberFastMode();
    })
    .catch(() => undefined);
}

export function fastModeOn(): boolean {
  return shellStore.get().serviceTier === "priority";
}

export async function toggleFastMode(on: boolean): Promise<void> {
  const session = shellStore.get().session;
  if (inFlight || !session) return;
  inFlight = true;
  const mine = ++generation;
  const previous = shellStore.get().serviceTier;
  const serviceTier = on ? "priority" : "default";
  setFastMode({ serviceTier });
  try {
    const answer = await invokeChecked(
      "update_user_service_tier",
      accountOptions(session, siteUrl(), { serviceTier }),
    );
    if (mine !== generation) return;
    const next = answer?.serviceTier ?? serviceTier;
    setFastMode({ serviceTier: next });
    rememberFastMode();
    trackAgent("desktop.codex_fast_mode_changed", FAST_MODE_AGENT, { serviceTier: next, enabled: next === "priority" });
  } catch (error) {
    if (mine !== generation) return;
    // An expired session is handled by the shell (sign-out); otherwise the old state returns.
    if (!(error instanceof AuthSessionExpiredError)) setFastMode({ serviceTier: previous });
    trackAgent("desktop.codex_fast_mode_change_failed", FAST_MODE_AGENT, { serviceTier, errorMessage: errorText(error) });
  } finally {
    if (mine === generation) inFlight = false;
  }
}
