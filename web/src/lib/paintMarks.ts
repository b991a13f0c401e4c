// Start-up finish lines as performance marks, each set once, two animation frames after what it
// marks is in the document: the first callback runs before that frame is painted, the second
// after it.

/** Every row of the hub shows its detected state. */
export const ROWS_MARK = "larkspan:rows";

const pending = new Map<string, Promise<void>>();

export function marked(name: string): boolean {
  return performance.getEntriesByName(name, "mark").length > 0;
}

/** Marks `name` once what is in the document now has been painted; resolves then. */
export function markAfterPaint(name: string): Promise<void> {
  let painted = pending.get(name);
  if (!painted) {
    painted = new Promise((resolve) =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          if (!marked(name)) performance.mark(name);
          resolve();
        }),
      ),
    );
    pending.set(name, painted);
  }
  return painted;
}
