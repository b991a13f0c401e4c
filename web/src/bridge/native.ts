// The way to the host: its IPC prefix and its one command, ap_native.
import type { Native, ShellClient } from "./types";

export interface HostPage {
  __LARKSPAN__?: ShellClient;
  location: Pick<Location, "origin" | "protocol" | "host">;
}

export function ipcPrefix(page: HostPage): string {
  const client = page.__LARKSPAN__;
  if (client && typeof client.ipcPrefix === "string") return client.ipcPrefix;
  const loc = page.location;
  const origin = loc.origin && loc.origin !== "null" ? loc.origin : loc.protocol + "//" + loc.host;
  return origin + "/ipc/";
}

/**
 * Goes through the shell's client (and so through the hook, which passes it on uncounted by
 * the table) so that the shell attaches its own per-request headers.
 */
export function createNative(page: HostPage): Native {
  return (op, payload) => {
    const client = page.__LARKSPAN__;
    if (!client || typeof client.invoke !== "function") {
      return Promise.reject(new Error("native bridge unavailable"));
    }
    return client.invoke("ap_native", { op, payload: payload === undefined ? null : payload });
  };
}
