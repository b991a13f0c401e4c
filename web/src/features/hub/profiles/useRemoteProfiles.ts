// Asks for a remote profile set whenever the screen is not busy: at once (so also right after
// a busy period), every 5 minutes and on window focus, one request at a time. The bridge
// refuses it, so the embedded set stays in force; a refusal is not shown.
import { useEffect } from "react";
import { invoke } from "../../../lib/invoke";
import { ROUTER_ENV } from "../../../lib/settings";
import { replaceActiveSet, type ProfileSet } from "./profiles";

export const REMOTE_PROFILE_INTERVAL_MS = 5 * 60 * 1000;

let inFlight = false;

function isProfileSet(value: unknown): value is ProfileSet {
  if (!value || typeof value !== "object") return false;
  const set = value as Partial<ProfileSet>;
  return set.schemaVersion === 1 && typeof set.revision === "number" && !!set.profiles && !!set.agents;
}

export async function requestRemoteProfiles(): Promise<void> {
  if (inFlight) return;
  inFlight = true;
  try {
    const answer = await invoke("get_dynamic_client_config", { environment: ROUTER_ENV });
    if (isProfileSet(answer)) replaceActiveSet(answer);
  } catch {
    // refused or unreachable: the current set stays
  } finally {
    inFlight = false;
  }
}

export function useRemoteProfiles(busy: boolean): void {
  useEffect(() => {
    if (busy) return;
    void requestRemoteProfiles();
    const timer = setInterval(() => void requestRemoteProfiles(), REMOTE_PROFILE_INTERVAL_MS);
    const onFocus = () => void requestRemoteProfiles();
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [busy]);
}
