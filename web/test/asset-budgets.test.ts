// scripts/asset_sizes.py against small built folders: it states this project's own budgets.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const script = resolve(__dirname, "../../scripts/asset_sizes.py");
let dist: string;

function build(files: Record<string, number>): void {
  dist = mkdtempSync(join(tmpdir(), "larkspan-assets-"));
  for (const [path, size] of Object.entries(files)) {
    mkdirSync(join(dist, path, ".."), { recursive: true });
    writeFileSync(join(dist, path), "x".repeat(size));
  }
}

function run(): { status: number; output: string } {
  try {
    return { status: 0, output: execFileSync("python3", [script, dist], { encoding: "utf8" }) };
  } catch (error) {
    const failed = error as { status: number; stdout: string };
    return { status: failed.status, output: failed.stdout };
  }
}

afterEach(() => rmSync(dist, { recursive: true, force: true }));

describe("asset size budgets", () => {
  it.each([
    ["within both", { "index.html": 500, "assets/index-a.js": 516_999, "assets/other.js": 200_000 }, 0, /within[\s\S]*within/],
    ["a bundle over 517,000 bytes", { "index.html": 500, "assets/index-a.js": 517_000 }, 1, /interface bundle: 517,000 bytes served, budget 517,000: OVER/],
    ["everything over 810,000 bytes", { "index.html": 500, "assets/index-a.js": 400_000, "assets/big.woff2": 409_500 }, 1, /everything served: 810,000 bytes served, budget 810,000: OVER/],
  ])("%s", (_name, files, status, pattern) => {
    build(files);
    const result = run();
    expect(result.status).toBe(status);
    expect(result.output).toMatch(pattern);
    expect(result.output).not.toMatch(/original/i);
  });
});
