import { AnimatePresence, m, useReducedMotion } from "motion/react";
import { useShell } from "../lib/shell";

/** The app's one toast line; the shell removes it 2600 ms after it was set. */
export function Toast() {
  const toast = useShell((state) => state.toast);
  const reduced = useReducedMotion();
  return (
    <div className="toastLayer" aria-live="polite" role="status">
      <AnimatePresence>
        {toast ? (
          <m.div
            key={toast.id}
            className="toast"
            initial={reduced ? false : { opacity: 0, y: 8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={reduced ? { opacity: 0, transition: { duration: 0 } } : { opacity: 0, y: 8 }}
            transition={{ duration: 0.18 }}
          >
            {toast.text}
          </m.div>
        ) : null}
      </AnimatePresence>
    </div>
  );
}
