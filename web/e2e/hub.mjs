// End-to-end cases of the agent hub: a temporary home with fake agents on its PATH, the real
// host writing their configuration files, and the local service answering the gateway probe.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { CODE, Stack, runCases } from "./harness.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = join(root, "test-output");
mkdirSync(outDir, { recursive: true });

const TIMEOUT = 15_000;

// What the user had before Larkspan touched anything; odd formatting on purpose, so that a
// rewrite instead of a restore shows.
const CLAUDE_ORIGINAL = '{\n    "theme": "dark",\n    "permissions": {"allow": ["Bash(ls)"]}\n}\n';
const CODEX_ORIGINAL = '# my own setup\nmodel = "o4-mini"\n\n[tui]\nnotifications = true\n';

/** A fake program that notes every start in $HOME/<name>.log and prints `output`. */
function fakeProgram(path, output, name = path.split("/").pop()) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `#!/bin/sh\necho "$*" >> "$HOME/${name}.log"\necho "${output}"\n`);
  chmodSync(path, 0o755);
}

function prepareHome(home) {
  const bin = join(home, "bin");
  // Claude Code as its own installer lays it out: the program links to versions/<version>.
  const claude = join(home, ".local/share/claude/versions/2.1.348");
  fakeProgram(claude, "2.1.348 (Claude Code)", "claude");
  mkdirSync(bin, { recursive: true });
  symlinkSync(claude, join(bin, "claude"));
  fakeProgram(join(bin, "codex"), "codex-cli 0.61.0");
  fakeProgram(join(bin, "kimi"), "kimi, version 1.2.0");
  fakeProgram(join(home, "Applications/Codex.AppImage"), "Codex");
  fakeProgram(join(bin, "xdg-open"), ""); // the "browser" for download pages
  mkdirSync(join(home, ".claude"), { recursive: true });
  writeFileSync(join(home, ".claude/settings.json"), CLAUDE_ORIGINAL);
  mkdirSync(join(home, ".codex"), { recursive: true });
  writeFileSync(join(home, ".codex/config.toml"), CODEX_ORIGINAL);
  return { PATH: `${bin}:/usr/bin:/bin` };
}

const stack = new Stack({
  desktop: process.env.LARKSPAN_DESKTOP ?? join(root, "build/larkspan-desktop"),
  devservice: process.env.LARKSPAN_DEVSERVICE ?? join(root, "build/larkspan-devservice"),
  hostEnv: prepareHome,
});
const home = (path) => join(stack.home, path);

async function signIn(page) {
  await page.locator(".login__title").waitFor({ timeout: TIMEOUT });
  await page.locator("#login-email").fill(`hub-${Date.now()}@example.com`);
  await page.getByRole("button", { name: "Get Code" }).click();
  await page.getByRole("button", { name: /^\d+s$/ }).waitFor({ timeout: TIMEOUT });
  await page.locator("#login-code").fill(CODE);
  await page.getByRole("button", { name: "Log In / Sign Up", exact: true }).click();
  await page.locator(".topBar").waitFor({ timeout: TIMEOUT });
}

const row = (page, id) => page.locator(`.agentRow[data-agent="${id}"]`);
const dialog = (page) => page.getByRole("dialog");

async function waitForDetections(page) {
  // Every row leaves "-" once its detection has arrived.
  for (const id of ["codex-desktop", "claude-desktop", "claude-cli", "codex-cli", "kimi-code"]) {
    await row(page, id).getByTestId("version-line").filter({ hasNotText: /^-$/ }).waitFor({ timeout: TIMEOUT });
  }
}

async function shot(page, name) {
  await page.waitForTimeout(450); // entry animations settle
  await page.screenshot({ path: join(outDir, `${name}.png`) });
}

async function setLanguage(page, language) {
  await page.locator(".topBar").getByRole("button", { name: language === "zh-CN" ? "Account menu" : "账户菜单" }).click();
  await page.getByRole("menuitem", { name: language === "zh-CN" ? /Language/ : /语言/ }).click();
  await page.getByRole("menuitemradio", { name: language === "zh-CN" ? /Simplified Chinese/ : /English|英语/ }).click();
  await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
}

async function openMenu(page, id) {
  await row(page, id).locator(".splitButton__caret").click();
}

async function closeDialog(page, name) {
  await dialog(page).getByRole("button", { name, exact: true }).last().click();
  await dialog(page).waitFor({ state: "detached", timeout: TIMEOUT });
}

/** The session's key as the page reads it (the stored copy is protected). */
async function sessionKey(page) {
  return page.evaluate(async () => (await window.__LARKSPAN__.invoke("load_login_session", {})).apiKey);
}

let page;

async function waitForFile(path) {
  for (let attempt = 0; attempt < 50 && !existsSync(path); attempt++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(path), `${path} appeared`);
}

const cases = [
  [
    "rows show which agents are installed",
    async () => {
      page = await stack.newPage();
      await signIn(page);
      await waitForDetections(page);
      // The version Claude Code's installer left beside the program; the others have none.
      assert.equal(await row(page, "claude-cli").getByTestId("version-line").textContent(), "v2.1.348");
      for (const id of ["codex-desktop", "codex-cli", "kimi-code"]) {
        assert.match(await row(page, id).getByTestId("version-line").textContent(), /Version unavailable/, id);
      }
      assert.match(await row(page, "claude-desktop").getByTestId("version-line").textContent(), /Not installed\. Download first/);
      assert.equal(await page.locator(".soonDock__item").count(), 3);
      // The user's own Claude and Codex files are not a Larkspan connection: every agent,
      // installed or not, offers "Connect Larkspan", none in the failed style.
      for (const id of ["codex-desktop", "claude-desktop", "claude-cli", "codex-cli", "kimi-code"]) {
        const action = row(page, id).locator(".actionButton");
        assert.equal(await action.textContent(), "Connect Larkspan", id);
        assert.doesNotMatch(await action.getAttribute("class"), /failed/, id);
      }
      assert.equal(await page.locator(".splitButton").count(), 0, "nothing shown as connected");
      await shot(page, "hub-en");
      await shot(page, "first-start-en");
      await setLanguage(page, "zh-CN");
      await waitForDetections(page);
      assert.equal(await row(page, "claude-cli").locator(".actionButton").textContent(), "连接 Larkspan");
      await shot(page, "first-start-zh");
      await setLanguage(page, "en-US");
    },
  ],
  [
    "Claude Code CLI connects, keeps the user's keys, and offers Open Terminal",
    async () => {
      await row(page, "claude-cli").locator(".actionButton").click();
      await dialog(page).getByText("Connected", { exact: true }).waitFor({ timeout: TIMEOUT });
      assert.match(await dialog(page).textContent(), /Larkspan is now connected to Claude Code CLI/);
      await shot(page, "success-en");
      await closeDialog(page, "Got It");
      const settings = JSON.parse(readFileSync(home(".claude/settings.json"), "utf8"));
      const key = await sessionKey(page);
      assert.ok(key, "the session has a key");
      const text = JSON.stringify(settings);
      assert.ok(text.includes(stack.serviceUrl), "the devservice URL is written");
      assert.ok(text.includes(key), "the issued key is written");
      assert.equal(settings.theme, "dark");
      assert.deepEqual(settings.permissions, { allow: ["Bash(ls)"] });
      assert.equal(await row(page, "claude-cli").locator(".splitButton__main").textContent(), "Open Terminal");
      // What a refresh shows (the window regains focus): every agent detected afresh.
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForTimeout(1000);
      // Claude Desktop shares the settings file but is not installed: the connection is not its own.
      assert.equal(await row(page, "claude-desktop").locator(".actionButton").textContent(), "Connect Larkspan");
      await shot(page, "after-connect-en");
      await setLanguage(page, "zh-CN");
      await row(page, "claude-cli").locator(".splitButton__main").filter({ hasText: "打开终端" }).waitFor({ timeout: TIMEOUT });
      await shot(page, "after-connect-zh");
      await setLanguage(page, "en-US");
      await row(page, "claude-cli").locator(".splitButton__main").click();
      await waitForFile(home("claude.log"));
      assert.equal(await page.locator(".banner--error").count(), 0, "the launch did not fail");
    },
  ],
  [
    "diagnostics of Claude Code CLI are all good",
    async () => {
      await openMenu(page, "claude-cli");
      await page.getByRole("menuitem", { name: "Diagnostics" }).click();
      await dialog(page).getByText("All Good", { exact: true }).waitFor({ timeout: TIMEOUT });
      assert.match(await dialog(page).textContent(), /No issues found with Claude Code CLI/);
      await shot(page, "diagnose-en");
      await closeDialog(page, "Close");
    },
  ],
  [
    "disconnecting Claude Code CLI gives the original settings back byte for byte",
    async () => {
      await openMenu(page, "claude-cli");
      await page.getByRole("menuitem", { name: "Disconnect Larkspan" }).click();
      await dialog(page).getByRole("button", { name: "Disconnect", exact: true }).click();
      await dialog(page).getByText("Disconnected from Larkspan.").waitFor({ timeout: TIMEOUT });
      assert.match(await page.locator(".banner").textContent(), /Official configuration restored/);
      await closeDialog(page, "Got It");
      assert.equal(readFileSync(home(".claude/settings.json"), "utf8"), CLAUDE_ORIGINAL);
      assert.equal(await row(page, "claude-cli").locator(".actionButton").textContent(), "Reconnect");
    },
  ],
  [
    "downloading Claude Desktop opens its page and waits for a manual install",
    async () => {
      await row(page, "claude-desktop").getByRole("button", { name: "Download first" }).click();
      const banner = page.locator(".banner--info");
      await banner.filter({ hasText: "Claude Desktop install guide opened" }).waitFor({ timeout: TIMEOUT });
      assert.match(await banner.textContent(), /then come back and click "Connect Larkspan"/);
      await waitForFile(home("xdg-open.log"));
      assert.match(readFileSync(home("xdg-open.log"), "utf8"), /^https?:\/\//);
      assert.equal(await row(page, "claude-desktop").locator(".actionButton").textContent(), "Connect Larkspan");
      await page.locator(".banner").getByRole("button", { name: "Dismiss" }).click();
    },
  ],
  [
    "Codex Desktop connects with domestic models and stays connected after a reload",
    async () => {
      await row(page, "codex-desktop").locator(".actionButton").click();
      await dialog(page).getByText("Choose a model for Codex").waitFor({ timeout: TIMEOUT });
      await shot(page, "scene-en");
      await dialog(page).getByText("Domestic Models").click();
      await dialog(page).getByRole("button", { name: "Connect", exact: true }).click();
      await dialog(page).getByText("Connected", { exact: true }).waitFor({ timeout: TIMEOUT });
      assert.equal(await dialog(page).getByRole("button", { name: "Open App" }).count(), 1);
      await closeDialog(page, "Got It");
      const config = readFileSync(home(".codex/config.toml"), "utf8");
      assert.match(config, /"deepseek-flash"/);
      assert.ok(existsSync(home(".codex/auth.json")));
      await page.reload();
      await page.locator(".topBar").waitFor({ timeout: TIMEOUT });
      const tag = row(page, "codex-desktop").getByTestId("scene-tag");
      await tag.waitFor({ timeout: TIMEOUT });
      assert.equal(await tag.textContent(), "Current: Domestic Models");
      assert.equal(await row(page, "codex-desktop").locator(".splitButton__main").textContent(), "Open App");
      // Connected agents come first (in the order their detections arrived): Codex Desktop is
      // now ahead of the agents that were never connected.
      const order = await page.locator(".agentRow").evaluateAll((rows) => rows.map((r) => r.dataset.agent));
      assert.ok(order.indexOf("codex-desktop") < order.indexOf("claude-desktop"), order.join());
      assert.ok(order.indexOf("codex-desktop") < order.indexOf("kimi-code"), order.join());
    },
  ],
  [
    "reconnecting then disconnecting Codex restores the original configuration",
    async () => {
      await openMenu(page, "codex-desktop");
      await page.getByRole("menuitem", { name: "Reconnect" }).click();
      await dialog(page).getByText("Connected", { exact: true }).waitFor({ timeout: TIMEOUT });
      await closeDialog(page, "Got It");
      assert.match(readFileSync(home(".codex/config.toml"), "utf8"), /"deepseek-flash"/, "reconnect keeps the model");
      await openMenu(page, "codex-desktop");
      await page.getByRole("menuitem", { name: "Switch to subscription account" }).click();
      await dialog(page).getByRole("button", { name: "Switch account" }).click();
      await dialog(page).getByText(/Restart Codex to take effect/).waitFor({ timeout: TIMEOUT });
      await closeDialog(page, "Got It");
      assert.equal(readFileSync(home(".codex/config.toml"), "utf8"), CODEX_ORIGINAL);
      assert.ok(!existsSync(home(".codex/auth.json")), "the key file that was not there is gone");
      // Both Codex rows now offer to reconnect.
      for (const id of ["codex-desktop", "codex-cli"]) {
        assert.equal(await row(page, id).locator(".actionButton").textContent(), "Reconnect", id);
      }
    },
  ],
  [
    "a host write failure opens the failure dialog with the generic advice",
    async () => {
      writeFileSync(home(".kimi"), "not a folder");
      await row(page, "kimi-code").locator(".actionButton").click();
      await dialog(page).getByText("Connection Failed").waitFor({ timeout: TIMEOUT });
      const text = await dialog(page).textContent();
      assert.match(text, /Setup could not be completed\. Click Reconnect to retry/);
      assert.match(text, /restart the Larkspan app/);
      assert.equal(await dialog(page).getByRole("button", { name: "Restart Larkspan" }).count(), 1);
      assert.equal(await row(page, "kimi-code").locator(".actionButton").textContent(), "Reconnect");
      await closeDialog(page, "Close");
    },
  ],
  [
    "Kimi Code connects once the folder can be written",
    async () => {
      rmSync(home(".kimi"));
      await row(page, "kimi-code").locator(".actionButton").click();
      await dialog(page).getByText("Connected", { exact: true }).waitFor({ timeout: TIMEOUT });
      await closeDialog(page, "Got It");
      const config = readFileSync(home(".kimi/config.toml"), "utf8");
      assert.ok(config.includes(await sessionKey(page)));
      assert.match(config, /kimi-k3/);
      assert.equal(await row(page, "kimi-code").locator(".splitButton__main").textContent(), "Open Terminal");
    },
  ],
  [
    "a FIFO in place of Claude's settings is named on its row, and connecting fails at once",
    async () => {
      const settings = home(".claude/settings.json");
      const before = readFileSync(settings, "utf8");
      rmSync(settings);
      execFileSync("mkfifo", [settings]);
      try {
        await page.reload();
        await waitForDetections(page);
        const line = row(page, "claude-cli").getByTestId("unreadable-file");
        await line.waitFor({ timeout: TIMEOUT });
        assert.ok((await line.textContent()).startsWith(`${settings} cannot be read`));
        await shot(page, "hub-unreadable-file");
        await row(page, "claude-cli").locator(".actionButton").click();
        await dialog(page).getByText("Connection Failed").waitFor({ timeout: TIMEOUT });
        await closeDialog(page, "Close");
      } finally {
        rmSync(settings);
        writeFileSync(settings, before);
      }
    },
  ],
  [
    "the hub and its dialogs in Chinese",
    async () => {
      await setLanguage(page, "zh-CN");
      await waitForDetections(page);
      await shot(page, "hub-zh");
      await openMenu(page, "kimi-code");
      await page.getByRole("menuitem", { name: "状态诊断" }).click();
      await dialog(page).getByText("状态正常", { exact: true }).waitFor({ timeout: TIMEOUT });
      await shot(page, "diagnose-zh");
      await closeDialog(page, "关闭");
      await openMenu(page, "kimi-code");
      await page.getByRole("menuitem", { name: "重新连接" }).click();
      await dialog(page).getByText("接入成功", { exact: true }).waitFor({ timeout: TIMEOUT });
      await shot(page, "success-zh");
      await closeDialog(page, "我知道了");
      await row(page, "codex-desktop").locator(".actionButton").click();
      await dialog(page).getByRole("radiogroup").waitFor({ timeout: TIMEOUT });
      await shot(page, "scene-zh");
      await closeDialog(page, "取消");
      assert.deepEqual(page.consoleErrors, []);
    },
  ],
];

await runCases(stack, cases, {
  label: "hub: ",
  onFailure: (count) =>
    page?.screenshot({ path: join(outDir, `hub-failure-${count}.png`) }).catch(() => undefined),
});
