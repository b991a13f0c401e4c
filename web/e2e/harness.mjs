// Starts the local service and the desktop host in serve mode, and drives Debian's
// Chromium against the served page. Every process started here is stopped here.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const CODE = "123456";
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Spawns a program and resolves with the first stdout line that matches `pattern`. */
function startProcess(program, args, env, pattern, label) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const log = [];
  child.stderr.on("data", (chunk) => log.push(String(chunk)));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${label}: no start line within 20 s\n${log.join("")}`)), 20_000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${label} exited with ${code} before it was ready\n${log.join("")}`));
    });
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = pattern.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  });
  return { child, ready, log };
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
  await exited;
  clearTimeout(timer);
}

/**
 * Waits until the interface answers input: a login screen drawn from prerendered markup stays
 * inert until the interface has adopted it.
 */
export async function interfaceReady(page, timeout = 15_000) {
  await page.locator("#root:not([inert])").waitFor({ state: "attached", timeout });
}

export class Stack {
  /** `hostEnv(home)` may add variables (a PATH with fake agents) to the host's environment. */
  constructor({ desktop, devservice, hostEnv = () => ({}) }) {
    this.desktop = desktop;
    this.devservice = devservice;
    this.hostEnv = hostEnv;
    this.home = mkdtempSync(join(tmpdir(), "larkspan-e2e-home-"));
    /** What Chromium refused under the page's content security policy; runCases checks it. */
    this.cspViolations = [];
  }

  async start() {
    const service = startProcess(
      this.devservice,
      ["--port", "0", "--db", ":memory:", "--code", CODE, "--test-endpoints"],
      process.env,
      /listening on (http:\/\/\S+)/,
      "devservice",
    );
    this.service = service.child;
    this.serviceUrl = await service.ready;

    const host = startProcess(
      this.desktop,
      ["serve", "--port", "0", "--site-url", this.serviceUrl],
      { ...process.env, HOME: this.home, XDG_CONFIG_HOME: join(this.home, ".config"), XDG_DATA_HOME: join(this.home, ".local/share"),
        ...this.hostEnv(this.home),
      },
      /^(https?:\/\/\S+)/,
      "desktop host",
    );
    this.host = host.child;
    this.pageUrl = await host.ready;

    this.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  }

  /** A fresh browser context (empty local storage) at the window's size. */
  async newPage({ locale = "en-US" } = {}) {
    const context = await this.browser.newContext({ viewport: { width: 960, height: 640 }, locale });
    const page = await context.newPage();
    page.consoleErrors = [];
    page.on("pageerror", (error) => page.consoleErrors.push(String(error)));
    page.on("console", (message) => {
      if (/Content Security Policy/i.test(message.text())) this.cspViolations.push(message.text());
    });
    await page.goto(this.pageUrl);
    await interfaceReady(page);
    return page;
  }

  async telemetry() {
    const response = await fetch(`${this.serviceUrl}/__test/telemetry`);
    if (!response.ok) throw new Error(`telemetry listing: HTTP ${response.status}`);
    return response.json();
  }

  async stop() {
    await this.browser?.close().catch(() => undefined);
    await stopProcess(this.host);
    await stopProcess(this.service);
    rmSync(this.home, { recursive: true, force: true });
  }
}

/**
 * Starts the stack, runs each [name, run] case in order, stops the stack, prints one line per
 * case and "LABEL N passed, M failed", and exits non-zero when anything failed. A case during
 * which the page broke its content security policy fails. `cases` may be
 * a function of the started stack; `onFailure` runs after a failed case (e.g. a screenshot).
 */
export async function runCases(stack, cases, { label = "", onFailure } = {}) {
  let passed = 0;
  let failed = 0;
  try {
    await stack.start();
    const list = typeof cases === "function" ? await cases() : cases;
    for (const [name, run] of list) {
      try {
        await run();
        const violations = stack.cspViolations.splice(0);
        if (violations.length > 0) {
          throw new Error(`content security policy violations:\n${violations.join("\n")}`);
        }
        passed++;
        console.log(`ok - ${name}`);
      } catch (error) {
        failed++;
        console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split("\n").join("\n  ")}`);
        await onFailure?.(passed + failed);
      }
    }
  } catch (error) {
    failed++;
    console.log(`not ok - start-up\n  ${String(error?.stack ?? error)}`);
  } finally {
    await stack.stop();
  }
  console.log(`${label}${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
