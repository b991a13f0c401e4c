// Table cases for plain functions: each row holds the arguments and, last, the result expected.
import { expect, it } from "vitest";

export function eachGives<Args extends unknown[], Result>(
  title: string,
  fn: (...args: Args) => Result,
  rows: ReadonlyArray<readonly [...Args, Result]>,
): void {
  it.each(rows.map((row) => [...row]))(title, (...row: unknown[]) => {
    const expected = row.pop();
    expect(fn(...(row as Args))).toStrictEqual(expected);
  });
}
