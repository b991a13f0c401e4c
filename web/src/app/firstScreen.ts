// The start-up finish lines: a performance mark once the first real screen (login, or main with
// a saved session) is on screen, and one once the interface answers on it. The first is set two
// animation frames after the screen is in the document: the first callback runs before that
// frame is painted, the second after it. A screen shown from prerendered markup is marked by
// that script, and the interface's own mark then adds nothing.

export const FIRST_SCREEN_MARK = "larkspan:first-screen";
export const INTERACTIVE_MARK = "larkspan:interactive";

let painted: Promise<void> | null = null;

function marked(name: string): boolean {
  return performance.getEntriesByName(name, "mark").length > 0;
}

/** Marks the first screen (once); resolves when it has been painted. */
export function markFirstScreen(): Promise<void> {
  painted ??= new Promise((resolve) =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (!marked(FIRST_SCREEN_MARK)) performance.mark(FIRST_SCREEN_MARK);
        resolve();
      }),
    ),
  );
  return painted;
}

/** Marks (once) the interface's first commit of a real screen: from here it answers input, so
 * a prerendered screen held inert until now takes input too. */
export function markInteractive(): void {
  document.getElementById("root")?.removeAttribute("inert");
  if (!marked(INTERACTIVE_MARK)) performance.mark(INTERACTIVE_MARK);
}
