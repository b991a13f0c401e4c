import { useShell } from "../lib/shell";

/** The app's one toast line; the shell removes it 2600 ms after it was set. */
export function Toast() {
  const toast = useShell((state) => state.toast);
  return (
    <div className="toastLayer" aria-live="polite" role="status">
      {toast ? (
        <div key={toast.id} className="toast">
          {toast.text}
        </div>
      ) : null}
    </div>
  );
}
