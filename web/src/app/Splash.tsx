export function Splash() {
  return (
    <main className="splash" aria-busy="true">
      <h1 className="splash__name">Larkspan</h1>
      <div className="splash__spinner" role="progressbar" aria-label="Loading" />
    </main>
  );
}
