// End-to-end cases of the live hub: agent files and programs that other processes change show
// on their rows within a second, with no focus change and no input. The same steps run in
// Chromium through `serve` and in the window's smoke mode (host/smoke/steps.js), in English and
// in Chinese.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { CODE, Stack, runCases } from "./harness.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = join(root, "test-output");
mkdirSync(outDir, { recursive: true });
const stepsSource = readFileSync(join(root, "host/smoke/steps.js"), "utf8");

const LIVE_MS = 1000; // the budget from a change on disk to the row showing it
const CLAUDE_ORIGINAL = '{\n  "theme": "dark"\n}\n';

const TEXT = {
  "en-US": {
    notInstalled: "Not installed",
    connect: "Connect Larkspan",
    openTerminal: "Open Terminal",
    gotIt: "Got It",
    connected: "Connected",
    changedOutside: "Changed outside Larkspan",
    nowPointsAt: "Now points at relay.example",
    keep: "Keep their change",
    reconnect: "Reconnect",
    reconnectCta: "Reconnect",
    writtenBack: "Larkspan's connection was written back",
    inFile: "In ",
    remove: "Remove it",
    disconnectItem: "Disconnect Larkspan",
    disconnect: "Disconnect",
    disconnected: "Disconnected from Larkspan.",
  },
  "zh-CN": {
    notInstalled: "未安装",
    connect: "连接 Larkspan",
    openTerminal: "打开终端",
    gotIt: "我知道了",
    connected: "接入成功",
    changedOutside: "已在 Larkspan 之外被修改",
    nowPointsAt: "现在指向 relay.example",
    keep: "保留对方的修改",
    reconnect: "重新连接",
    reconnectCta: "重新接入",
    writtenBack: "Larkspan 的接入配置被写回了",
    inFile: "位于 ",
    remove: "移除",
    disconnectItem: "断开 Larkspan",
    disconnect: "确认断开",
    disconnected: "已断开与 Larkspan 的连接。",
  },
};

function fakeProgram(path, output) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `#!/bin/sh\necho "${output}"\n`);
  chmodSync(path, 0o755);
}

/** A home with Claude Code on PATH and Codex CLI only unpacked, not yet linked onto PATH. */
function prepareHome(home) {
  const bin = join(home, "bin");
  fakeProgram(join(bin, "claude"), "2.1.0 (Claude Code)");
  fakeProgram(join(home, "lib/codex/bin/codex.js"), "codex-cli 0.61.0");
  mkdirSync(join(home, ".claude"), { recursive: true });
  writeFileSync(join(home, ".claude/settings.json"), CLAUDE_ORIGINAL);
  return { PATH: `${bin}:/usr/bin:/bin` };
}

/** The hub's steps in Chromium, through serve. */
class ChromiumDriver {
  constructor(page) {
    this.page = page;
    this.label = "chromium";
  }
  async step(step) {
    const text = await this.page.evaluate(`(async (step) => {\n${stepsSource}\n})(${JSON.stringify(JSON.stringify(step))})`);
    return JSON.parse(text);
  }
  async shot(name) {
    await this.page.screenshot({ path: join(outDir, `live-${name}-chromium.png`) });
  }
}

/** The same steps in the window's smoke mode: one line on its stdin each, one line back. */
class WindowDriver {
  constructor(desktop, serviceUrl, home) {
    this.label = "window";
    this.home = home;
    const data = join(home, ".local/share");
    this.child = spawn(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1280x800x24", desktop, "--smoke-test", "--smoke-steps", "--smoke-hold-ms", "0", "--site-url", serviceUrl],
      { env: { ...process.env, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: join(home, ".config"), ...prepareHome(home) }, stdio: ["pipe", "pipe", "pipe"] },
    );
    this.log = [];
    this.child.stderr.on("data", (chunk) => this.log.push(String(chunk)));
    this.lines = [];
    this.waiting = null;
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      if (this.waiting) {
        const resolveLine = this.waiting;
        this.waiting = null;
        resolveLine(line);
      } else {
        this.lines.push(line);
      }
    });
  }
  nextLine(timeout = 60_000) {
    if (this.lines.length > 0) return Promise.resolve(this.lines.shift());
    return new Promise((resolveLine, reject) => {
      const timer = setTimeout(() => reject(new Error(`window: no answer within ${timeout} ms\n${this.log.join("")}`)), timeout);
      this.waiting = (line) => {
        clearTimeout(timer);
        resolveLine(line);
      };
    });
  }
  async ready() {
    const report = JSON.parse(await this.nextLine());
    assert.equal(report.screen, "login", "a fresh profile starts at the login screen");
  }
  async step(step) {
    this.child.stdin.write(`${JSON.stringify(step)}\n`);
    return JSON.parse(await this.nextLine());
  }
  async shot() {
    // The window's pictures come from the smoke test; these steps check text.
  }
  async stop() {
    this.child.stdin.end();
    const exited = new Promise((resolveExit) => this.child.once("exit", resolveExit));
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 10_000);
    await exited;
    clearTimeout(timer);
  }
}

const row = (id) => `.agentRow[data-agent="${id}"]`;

async function must(driver, step, what) {
  const result = await driver.step(step);
  assert.ok(result.ok, `${driver.label}: ${what} (${JSON.stringify(result)})`);
  return result;
}

async function signIn(d) {
  await must(d, { op: "wait", selector: "#root:not([inert]) #login-email", timeoutMs: 20_000 }, "the login form answers");
  await must(d, { op: "fill", selector: "#login-email", value: `live-${d.label}-${Date.now()}@example.com` }, "the e-mail");
  await must(d, { op: "click", selector: "button", text: "^Get Code$" }, "Get Code");
  await must(d, { op: "wait", selector: "button", text: "^\\d+s$", timeoutMs: 15_000 }, "the code was sent");
  await must(d, { op: "fill", selector: "#login-code", value: CODE }, "the code");
  await must(d, { op: "click", selector: "button", text: "^Log In / Sign Up$" }, "Log In");
  await must(d, { op: "wait", selector: ".topBar", timeoutMs: 15_000 }, "the main screen");
  for (const id of ["claude-cli", "codex-cli"]) {
    await must(d, { op: "wait", selector: `${row(id)} [data-testid="version-line"]`, text: "^(?!-$)", timeoutMs: 15_000 }, `${id} detected`);
  }
}

async function setLanguage(d, language) {
  const zh = language === "zh-CN";
  await must(d, { op: "click", selector: `.topBar button[aria-label="${zh ? "Account menu" : "账户菜单"}"]` }, "the account menu");
  await must(d, { op: "click", selector: "[role=menuitem]", text: zh ? "Language" : "语言" }, "Language");
  await must(d, { op: "click", selector: "[role=menuitemradio]", text: zh ? "Simplified Chinese" : "English|英语" }, "the language");
  await must(d, { op: "wait", selector: `html[lang="${language}"]` }, "the language took");
}

/** Waits for the row to show `text` after a change made at `changedAt`; within the budget. */
async function seenWithin(d, selector, text, changedAt, what) {
  const result = await must(d, { op: "wait", selector, text, timeoutMs: 5000 }, what);
  const ms = result.at - changedAt;
  assert.ok(ms < LIVE_MS, `${d.label}: ${what} took ${ms} ms (budget ${LIVE_MS} ms)`);
  return ms;
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

async function connectClaude(d, t) {
  await must(d, { op: "click", selector: `${row("claude-cli")} .actionButton`, text: `^(${escape(t.connect)}|${escape(t.reconnectCta)})$` }, "Connect");
  await must(d, { op: "wait", selector: "[role=dialog]", text: escape(t.connected), timeoutMs: 15_000 }, "the success dialog");
  await must(d, { op: "click", selector: "[role=dialog] button", text: `^${escape(t.gotIt)}$` }, "Got It");
  await must(d, { op: "wait", selector: `${row("claude-cli")} .splitButton__main`, text: escape(t.openTerminal) }, "connected");
}

async function disconnectClaude(d, t) {
  await must(d, { op: "click", selector: `${row("claude-cli")} .splitButton__caret` }, "the row's menu");
  await must(d, { op: "click", selector: "[role=menuitem]", text: `^${escape(t.disconnectItem)}$` }, "Disconnect Larkspan");
  await must(d, { op: "click", selector: "[role=dialog] button", text: `^${escape(t.disconnect)}$` }, "Disconnect");
  await must(d, { op: "wait", selector: "[role=dialog]", text: escape(t.disconnected), timeoutMs: 15_000 }, "disconnected");
  await must(d, { op: "click", selector: "[role=dialog] button", text: `^${escape(t.gotIt)}$` }, "Got It");
}

const claudeRow = row("claude-cli");
const driftNote = `${claudeRow} [data-testid="drift-note"]`;
const readJson = (path) => JSON.parse(readFileSync(path, "utf8"));

/** The live cases of one language against one front end, on `home`. */
async function liveCases(d, home, language, timings) {
  const t = TEXT[language];
  const codexLink = join(home, "bin/codex");
  const versionLine = `${row("codex-cli")} [data-testid="version-line"]`;
  const settings = join(home, ".claude/settings.json");
  const focusBefore = (await d.step({ op: "focusEvents" })).count;

  // A program that appears on PATH, as `npm i -g` links it there; or goes again.
  const installing = language === "en-US";
  await must(d, { op: "wait", selector: versionLine, text: installing ? t.notInstalled : `^(?!${t.notInstalled})` }, "codex before");
  const programAt = Date.now();
  if (installing) symlinkSync(join(home, "lib/codex/bin/codex.js"), codexLink);
  else rmSync(codexLink);
  timings.push(await seenWithin(d, versionLine, installing ? `^(?!${t.notInstalled})` : t.notInstalled, programAt, `codex ${installing ? "installed" : "removed"}`));

  // Another program sends Claude Code elsewhere: "Keep their change" leaves its file alone.
  await connectClaude(d, t);
  const theirs = '{\n  "theme": "dark",\n  "env": {"ANTHROPIC_BASE_URL": "https://relay.example/v1"}\n}\n';
  let changedAt = Date.now();
  writeFileSync(settings, theirs);
  timings.push(await seenWithin(d, driftNote, `^${escape(t.changedOutside)}${escape(t.nowPointsAt)}$`, changedAt, "changed outside"));
  await d.shot(`changed-outside-${language}`);
  await must(d, { op: "click", selector: `${claudeRow} button`, text: `^${escape(t.keep)}$` }, "Keep their change");
  await must(d, { op: "wait", selector: `${claudeRow} .actionButton`, text: `^(${escape(t.connect)}|${escape(t.reconnectCta)})$` }, "no drift after keeping");
  assert.equal(readFileSync(settings, "utf8"), theirs, "their change was kept, untouched");

  // Again, and "Reconnect" puts Larkspan's connection back.
  await connectClaude(d, t);
  changedAt = Date.now();
  writeFileSync(settings, theirs);
  timings.push(await seenWithin(d, driftNote, escape(t.changedOutside), changedAt, "changed outside again"));
  await must(d, { op: "click", selector: `${claudeRow} button`, text: `^${escape(t.reconnect)}$` }, "Reconnect");
  await must(d, { op: "wait", selector: "[role=dialog]", text: escape(t.connected), timeoutMs: 15_000 }, "reconnected");
  await must(d, { op: "click", selector: "[role=dialog] button", text: `^${escape(t.gotIt)}$` }, "Got It");
  assert.notEqual(readJson(settings).env?.ANTHROPIC_BASE_URL, "https://relay.example/v1", "Larkspan's address is back");

  // A session that was running saves its start-up copy after the disconnect: "Remove it" takes
  // only Larkspan's keys out again, and keeps what else the writer changed.
  const startup = readJson(settings);
  await disconnectClaude(d, t);
  const own = readJson(settings);
  assert.equal(own.env?.ANTHROPIC_AUTH_TOKEN, undefined, "disconnected: Larkspan's key is gone");
  changedAt = Date.now();
  writeFileSync(settings, `${JSON.stringify({ ...startup, model: "opus" }, null, 2)}\n`);
  timings.push(await seenWithin(d, driftNote, `^${escape(t.writtenBack)}${escape(t.inFile)}`, changedAt, "written back"));
  await d.shot(`written-back-${language}`);
  await must(d, { op: "click", selector: `${claudeRow} button`, text: `^${escape(t.remove)}$` }, "Remove it");
  await must(d, { op: "wait", selector: `${claudeRow} .actionButton`, text: `^(${escape(t.connect)}|${escape(t.reconnectCta)})$` }, "no drift after removing");
  assert.deepEqual(readJson(settings), { ...own, model: "opus" }, "only Larkspan's keys went");

  const focusAfter = (await d.step({ op: "focusEvents" })).count;
  assert.equal(focusAfter, focusBefore, `${d.label}: no focus event was needed`);
}

const stack = new Stack({
  desktop: process.env.LARKSPAN_DESKTOP ?? join(root, "build/larkspan-desktop"),
  devservice: process.env.LARKSPAN_DEVSERVICE ?? join(root, "build/larkspan-devservice"),
  hostEnv: prepareHome,
});

const timings = { chromium: [], window: [] };

await runCases(
  stack,
  [
    [
      "Chromium through serve: changes on disk show within a second, in English and Chinese",
      async () => {
        const page = await stack.newPage();
        const d = new ChromiumDriver(page);
        await signIn(d);
        await liveCases(d, stack.home, "en-US", timings.chromium);
        await setLanguage(d, "zh-CN");
        await liveCases(d, stack.home, "zh-CN", timings.chromium);
        await page.context().close();
      },
    ],
    [
      "the window's smoke mode: changes on disk show within a second, in English and Chinese",
      async () => {
        const home = mkdtempSync(join(tmpdir(), "larkspan-e2e-window-"));
        const d = new WindowDriver(stack.desktop, stack.serviceUrl, home);
        try {
          await d.ready();
          await signIn(d);
          await liveCases(d, home, "en-US", timings.window);
          await setLanguage(d, "zh-CN");
          await liveCases(d, home, "zh-CN", timings.window);
        } finally {
          await d.stop();
          rmSync(home, { recursive: true, force: true });
        }
      },
    ],
    [
      "timings",
      async () => {
        console.log(`  from a change on disk to the row (ms): ${JSON.stringify(timings)}`);
      },
    ],
  ],
  { label: "live: " },
);
