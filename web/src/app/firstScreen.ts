// The start-up finish line: a performance mark once the first real screen (login, or main with a
// saved session) is on screen. It is set two animation frames after the commit that shows the
// screen: the first callback runs before that frame is painted, the second after it.

export const FIRST_SCREEN_MARK = "larkspan:first-screen";

let painted: Promise<void> | null = null;

/** Marks the first screen (once); resolves when it has been painted. */
export function markFirstScreen(): Promise<void> {
  painted ??= new Promise((resolve) =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        performance.mark(FIRST_SCREEN_MARK);
        resolve();
      }),
    ),
  );
  return painted;
}
