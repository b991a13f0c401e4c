import { startWindowDrag } from "../lib/windowChrome";

export function Splash() {
  return (
    <main className="splash" aria-busy="true" onMouseDown={startWindowDrag}>
      <h1 className="wordmark splash__name">Larkspan</h1>
      <div className="splash__spinner" role="progressbar" aria-label="Loading" />
    </main>
  );
}
