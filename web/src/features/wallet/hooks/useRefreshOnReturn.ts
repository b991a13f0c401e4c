// Notes when the window is left (blur or hidden) and reloads the balance once on return.
import { useEffect } from "react";
import { refreshOnReturn } from "../stores/wallet";

export function useRefreshOnReturn(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    let away = !document.hasFocus() || document.visibilityState !== "visible";
    const leave = () => {
      away = true;
    };
    const back = () => {
      if (!away || document.visibilityState !== "visible") return;
      away = false;
      void refreshOnReturn();
    };
    const onVisibility = () => (document.visibilityState === "visible" ? back() : leave());
    window.addEventListener("blur", leave);
    window.addEventListener("focus", back);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", leave);
      window.removeEventListener("focus", back);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [active]);
}
