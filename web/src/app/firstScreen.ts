// The start-up finish lines: a performance mark once the first real screen (login, or main with
// a saved session) is on screen, and one once the interface answers on it. The first is set two
// animation frames after the screen is in the document: the first callback runs before that
// frame is painted, the second after it. A screen shown from prerendered markup is marked by
// that script, and the interface's own mark then adds nothing.

import { markAfterPaint, marked } from "../lib/paintMarks";

export const FIRST_SCREEN_MARK = "larkspan:first-screen";
export const INTERACTIVE_MARK = "larkspan:interactive";

/** Marks the first screen (once); resolves when it has been painted. */
export function markFirstScreen(): Promise<void> {
  return markAfterPaint(FIRST_SCREEN_MARK);
}

let adoption: (() => Promise<void>) | null = null;

/** What puts the interface's first commit in place of a snapshot shown before it (once). */
export function adoptWhenInteractive(adopt: () => Promise<void>): void {
  adoption = adopt;
}

/** Marks (once) the interface's first commit of a real screen: from here it answers input, so
 * a prerendered screen held inert until now takes input too. */
export function markInteractive(): void {
  const adopt = adoption;
  adoption = null;
  void (adopt ? adopt() : Promise.resolve()).then(() => {
    document.getElementById("root")?.removeAttribute("inert");
    if (!marked(INTERACTIVE_MARK)) performance.mark(INTERACTIVE_MARK);
  });
}
