// While the main screen shows: the update check and the debug-console flag, at once,
// every 15 minutes, on focus and when the page becomes visible; one request of each
// kind at a time.
import { useEffect } from "react";
import { i18n } from "../i18n";
import { rawInvoke } from "../lib/invoke";
import { siteLink } from "../lib/settings";
import { setDebugConsole } from "../lib/shell";

export const CHECK_INTERVAL_MS = 15 * 60 * 1000;
export const UPDATE_TIMEOUT_MS = 12_000;

function singleFlight(task: () => Promise<void>): () => void {
  let running = false;
  return () => {
    if (running) return;
    running = true;
    task().finally(() => {
      running = false;
    });
  };
}

function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export async function checkForUpdate(): Promise<void> {
  try {
    const update = await withTimeout(rawInvoke("plugin:updater|check"), UPDATE_TIMEOUT_MS, i18n.t("update.checkTimeout"));
    // The bridge answers null: no update is known, so no button and no dialog.
    if (update) console.info("[app_open] update_available", { ts: new Date().toISOString(), update });
  } catch (error) {
    console.warn("[app_open] update_check_failed", { ts: new Date().toISOString(), error: String(error) });
  }
}

/** `desktop_debug_panel` (or `desktopDebugPanel`): true, or an object enabled/visible. */
export function debugFlag(document: unknown): boolean {
  if (!document || typeof document !== "object") return false;
  const record = document as Record<string, unknown>;
  const flag = record.desktop_debug_panel ?? record.desktopDebugPanel;
  if (flag === true) return true;
  if (flag && typeof flag === "object") {
    const { enabled, visible } = flag as { enabled?: unknown; visible?: unknown };
    return enabled === true || visible === true;
  }
  return false;
}

async function checkDebugFlag(): Promise<void> {
  try {
    const response = await fetch(siteLink("/download/files/mac/latest.json"), { cache: "no-store" });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    setDebugConsole(debugFlag(await response.json()));
  } catch (error) {
    console.warn("[debug_console] flag_check_failed", { ts: new Date().toISOString(), error: String(error) });
  }
}

export function useRemoteChecks(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const update = singleFlight(checkForUpdate);
    const debug = singleFlight(checkDebugFlag);
    const both = () => {
      update();
      debug();
    };
    both();
    const timer = setInterval(both, CHECK_INTERVAL_MS);
    const onVisible = () => document.visibilityState === "visible" && both();
    window.addEventListener("focus", both);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", both);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [active]);
}
