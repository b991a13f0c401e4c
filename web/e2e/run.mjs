// End-to-end cases against the real host and the local service. Prints one line per
// case and a final "N passed, M failed"; exits non-zero when any case fails.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { CODE, Stack, interfaceReady, runCases } from "./harness.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = join(root, "test-output");
mkdirSync(outDir, { recursive: true });

const stack = new Stack({
  desktop: process.env.LARKSPAN_DESKTOP ?? join(root, "build/larkspan-desktop"),
  devservice: process.env.LARKSPAN_DEVSERVICE ?? join(root, "build/larkspan-devservice"),
});

const TIMEOUT = 15_000;
let accounts = 0;

async function loginScreen(page) {
  await page.locator(".login__title").waitFor({ timeout: TIMEOUT });
  await interfaceReady(page, TIMEOUT);
}

async function signInByEmail(page) {
  const email = `e2e-${++accounts}-${Date.now()}@example.com`;
  await loginScreen(page);
  await page.locator("#login-email").fill(email);
  await page.getByRole("button", { name: "Get Code" }).click();
  await page.getByRole("button", { name: /^\d+s$/ }).waitFor({ timeout: TIMEOUT });
  await page.locator("#login-code").fill(CODE);
  await page.getByRole("button", { name: "Log In / Sign Up", exact: true }).click();
  await page.locator(".topBar").waitFor({ timeout: TIMEOUT });
  return email;
}

/** A fresh page signed in by e-mail, once its balance has arrived. */
async function signedInPage() {
  const page = await stack.newPage();
  await signInByEmail(page);
  await waitForText(page.getByTestId("wallet-amount"), "$");
  return page;
}

async function waitForText(locator, pattern) {
  const match = locator.filter({ hasText: pattern }).first();
  await match.waitFor({ timeout: TIMEOUT });
  return match.textContent();
}

async function chooseLanguageOnLogin(page, name) {
  await page.locator(".langMenu__button").click();
  await page.getByRole("menuitemradio", { name: new RegExp(name) }).click();
}

async function shot(page, name) {
  await page.waitForTimeout(400); // let entry animations settle
  await page.screenshot({ path: join(outDir, `${name}.png`) });
}

/** Puts `text` on the clipboard and pastes it into the focused field with the keyboard. */
async function paste(page, selector, text) {
  await page.evaluate((value) => navigator.clipboard.writeText(value), text);
  await page.locator(selector).focus();
  await page.keyboard.press("Control+V");
}

const isWindowError = (event) =>
  event.event === "desktop.error_occurred" && event.properties?.source === "window.error";

/** Records the first login screen the document ever holds, and whether it took input then. */
function recordFirstLogin() {
  new MutationObserver((_, observer) => {
    const login = document.querySelector(".login");
    if (!login) return;
    window.__firstLogin = login;
    window.__firstLoginInert = document.getElementById("root").inert;
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

const cases = [
  [
    "no stored session shows the login screen",
    async () => {
      const page = await stack.newPage();
      await loginScreen(page);
      assert.equal(await page.locator(".login__title").textContent(), "Log In / Sign Up");
      assert.equal(await page.locator(".topBar").count(), 0);
      assert.equal(await page.locator(".banner").count(), 0, "no banner on a clean start");
      await shot(page, "login-en");
      await chooseLanguageOnLogin(page, "Simplified Chinese");
      await waitForText(page.locator(".login__title"), "登录 / 注册");
      await page.locator("#login-phone").waitFor();
      await shot(page, "login-zh");
      await page.context().close();
    },
  ],
  [
    "the login screen is drawn before the interface runs and then adopted; a stored session skips it",
    async () => {
      for (const [locale, title] of [["en-US", "Log In / Sign Up"], ["zh-CN", "登录 / 注册"]]) {
        const context = await stack.browser.newContext({ viewport: { width: 960, height: 640 }, locale });
        const page = await context.newPage();
        const complaints = [];
        page.on("console", (message) => {
          if (/hydrat|did not match|recoverable/i.test(message.text())) complaints.push(message.text());
        });
        await page.addInitScript(recordFirstLogin);
        await page.goto(stack.pageUrl);
        await interfaceReady(page, TIMEOUT);
        const seen = await page.evaluate(() => ({
          adopted: window.__firstLogin === document.querySelector(".login"),
          inertAtFirst: window.__firstLoginInert,
          language: document.getElementById("root").getAttribute("data-prerendered"),
          version: document.querySelector(".brandPanel__foot").textContent,
          expectedVersion: "v" + window.__LARKSPAN__.settings.version,
          title: document.querySelector(".login__title").textContent,
        }));
        const { expectedVersion, ...shown } = seen;
        assert.deepEqual(shown, { adopted: true, inertAtFirst: true, language: locale, version: expectedVersion, title });
        assert.deepEqual(complaints, []);
        await context.close();
      }
      // Signed in, a reload goes straight to the main screen: no login screen in between.
      const page = await signedInPage();
      await page.addInitScript(recordFirstLogin);
      await page.reload();
      await page.locator(".topBar").waitFor({ timeout: TIMEOUT });
      assert.equal(await page.evaluate(() => window.__firstLogin ?? null), null);
      assert.equal(await page.evaluate(() => document.getElementById("root").getAttribute("data-prerendered")), null);
      await page.context().close();
    },
  ],
  [
    "e-mail sign-in shows the balance and the live discount",
    async () => {
      const page = await stack.newPage();
      await signInByEmail(page);
      assert.equal(await waitForText(page.getByTestId("wallet-amount"), "$"), "$25.00");
      const chip = await waitForText(page.getByTestId("discount-chip"), "off");
      assert.match(chip, /GPT 65% off/);
      await shot(page, "main-en");
      await page.getByRole("button", { name: "Contact Support" }).click();
      await page.getByRole("dialog").waitFor({ timeout: TIMEOUT });
      await shot(page, "contact-en");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Account menu" }).click();
      await page.getByRole("menuitem", { name: /Language/ }).click();
      await shot(page, "menu-en");
      await page.getByRole("menuitemradio", { name: /Simplified Chinese/ }).click();
      const zhChip = await waitForText(page.getByTestId("discount-chip"), "折");
      assert.match(zhChip, /GPT 3\.5折/);
      await shot(page, "main-zh");
      await page.getByRole("button", { name: "联系客服" }).first().click();
      await page.getByRole("dialog").waitFor({ timeout: TIMEOUT });
      await shot(page, "contact-zh");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "账户菜单" }).click();
      await page.getByRole("menuitem", { name: /关于/ }).click();
      await page.getByRole("dialog").waitFor({ timeout: TIMEOUT });
      await shot(page, "about-zh");
      assert.deepEqual(page.consoleErrors, []);
      await page.context().close();
    },
  ],
  [
    "pasted phone, code and invite are cleaned before they are cut; Enter in the phone field sends the code",
    async () => {
      const page = await stack.newPage({ locale: "zh-CN" });
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await loginScreen(page);
      await waitForText(page.getByRole("button", { name: "国家区号" }), "+86");
      await paste(page, "#login-phone", "+86 138-0013-8000");
      assert.equal(await page.locator("#login-phone").inputValue(), "13800138000");
      await page.locator("#login-phone").press("Enter");
      await page.getByRole("button", { name: /^\d+s$/ }).waitFor({ timeout: TIMEOUT });
      assert.equal(await page.locator(".banner").count(), 0, "no form submit, no banner");
      const issued = await fetch(`${stack.serviceUrl}/__test/last-code?identifier=13800138000&country_code=86`);
      assert.equal(issued.status, 200, "the code went to +86 13800138000");
      await paste(page, "#login-code", "123 456");
      assert.equal(await page.locator("#login-code").inputValue(), "123456");
      await paste(page, "#login-invite", "AB-12 CD 34 EF-56 GH 78 IJ-90 KL 12 MN");
      assert.equal(await page.locator("#login-invite").inputValue(), "AB-12CD34EF-56GH78IJ-90KL12MN");
      await page.locator("#login-code").press("Enter");
      await page.locator(".topBar").waitFor({ timeout: TIMEOUT });
      await page.context().close();
    },
  ],
  [
    "Enter in the e-mail field sends the code only when Get Code could",
    async () => {
      const page = await stack.newPage();
      await loginScreen(page);
      const email = page.locator("#login-email");
      await email.fill("not-an-address");
      await email.press("Enter");
      await page.waitForTimeout(300);
      assert.equal(await page.locator(".banner").count(), 0, "nothing happens: no submit, no banner");
      assert.equal(await page.evaluate(() => window.__shimCalls.send_verification_code ?? 0), 0);
      await email.fill(`enter-${Date.now()}@example.com`);
      await email.press("Enter");
      await page.getByRole("button", { name: /^\d+s$/ }).waitFor({ timeout: TIMEOUT });
      assert.equal(await page.locator(".banner").count(), 0);
      assert.equal(await page.evaluate(() => window.__shimCalls.send_verification_code), 1);
      assert.equal(await page.evaluate(() => window.__shimCalls.login_with_verification_code ?? 0), 0);
      await page.context().close();
    },
  ],
  [
    "the page has its security headers, and the key leaves the address but survives a reload",
    async () => {
      const context = await stack.browser.newContext({ viewport: { width: 960, height: 640 } });
      const page = await context.newPage();
      page.on("console", (message) => {
        if (/Content Security Policy/i.test(message.text())) stack.cspViolations.push(message.text());
      });
      const response = await page.goto(stack.pageUrl);
      const headers = response.headers();
      const policy = headers["content-security-policy"] ?? "";
      assert.match(policy, /script-src 'self' 'nonce-[0-9a-f]{32}';/);
      assert.match(policy, /frame-ancestors 'none'/);
      assert.ok(policy.includes(stack.serviceUrl), policy);
      assert.ok(!policy.includes("unsafe"), policy);
      assert.equal(headers["referrer-policy"], "no-referrer");
      assert.equal(headers["x-frame-options"], "DENY");
      await loginScreen(page);
      assert.ok(!page.url().includes("key="), page.url());
      await page.reload();
      await loginScreen(page);
      assert.ok(!page.url().includes("key="), page.url());
      await context.close();
    },
  ],
  [
    "refresh shows a toast, and log-out returns to an empty login form",
    async () => {
      const page = await signedInPage();
      await page.getByRole("button", { name: "Refresh balance" }).click();
      await waitForText(page.locator(".toast"), "Balance updated");
      await page.getByRole("button", { name: "Account menu" }).click();
      await page.getByRole("menuitem", { name: "Log Out" }).click();
      await loginScreen(page);
      assert.equal(await page.locator("#login-email").inputValue(), "");
      assert.equal(await page.evaluate(() => localStorage.getItem("larkspan.desktop.session")), "null");
      await page.reload();
      await loginScreen(page);
      await page.context().close();
    },
  ],
  [
    "the chosen language survives a reload",
    async () => {
      const page = await stack.newPage();
      await loginScreen(page);
      await chooseLanguageOnLogin(page, "Simplified Chinese");
      await waitForText(page.locator(".login__title"), "登录 / 注册");
      await page.reload();
      await waitForText(page.locator(".login__title"), "登录 / 注册");
      // A Chinese start opens on the phone method with +86.
      await waitForText(page.getByRole("button", { name: "国家区号" }), "+86");
      assert.equal(await page.evaluate(() => localStorage.getItem("pellorarouter.locale")), "zh-CN");
      assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
      await page.context().close();
    },
  ],
  [
    "a service 401 on the account commands returns to login once",
    async () => {
      const page = await signedInPage();
      // The service now rejects the token on every account call (several fail together).
      const unauthorized = (route) => route.fulfill({ status: 401, body: "" });
      await page.route("**/v1/billing/me/balance**", unauthorized);
      await page.route("**/api/user/me**", unauthorized);
      await page.route("**/v1/models/pricing**", unauthorized);
      await page.reload();
      await loginScreen(page);
      await page.waitForTimeout(1000);
      const calls = await page.evaluate(() => window.__shimCalls.clear_login_session ?? 0);
      assert.equal(calls, 1, "the session is cleared exactly once");
      assert.equal(await page.evaluate(() => localStorage.getItem("larkspan.desktop.session")), "null");
      assert.equal(await page.locator(".topBar").count(), 0);
      await page.context().close();
    },
  ],
  [
    "telemetry reaches the service with secrets redacted",
    async () => {
      const page = await signedInPage();
      const secret = "sk-ls-0123456789abcdef0123456789abcdef";
      const { authToken: token, apiKey } = await page.evaluate(() => window.__LARKSPAN__.invoke("load_login_session", {}));
      assert.ok(token && apiKey, "the session has its token and key");
      // The session's own token and key, as a failing request might echo them.
      await page.evaluate(
        ({ token, apiKey }) => {
          setTimeout(() => {
            throw new Error(`token ${token} rejected (key=${apiKey.slice(6)})`);
          });
        },
        { token, apiKey },
      );
      await page.evaluate((key) => {
        setTimeout(() => {
          throw new Error(`upstream said no for ${key} with Bearer tok.en-123 at https://svc.test/v1/x?key=${key}`);
        });
      }, secret);
      let events = [];
      for (let attempt = 0; attempt < 30; attempt++) {
        events = await stack.telemetry();
        if (events.filter(isWindowError).length >= 2) break;
        await page.waitForTimeout(300);
      }
      const names = new Set(events.map((event) => event.event));
      for (const name of ["desktop.app_started", "desktop.login_started", "auth.login_succeeded", "desktop.login_succeeded"]) {
        assert.ok(names.has(name), `${name} received`);
      }
      const report = events.find((event) => isWindowError(event) && /upstream/.test(event.properties.message));
      assert.ok(report, "the error report arrived");
      assert.equal(
        report.properties.message,
        "upstream said no for [redacted-key] with Bearer [redacted-token] at https://svc.test/v1/x",
      );
      assert.equal(report.properties.source, "window.error");
      assert.match(report.properties.errorFingerprint, /^err_[0-9a-f]+$/);
      assert.equal(report.deviceInfo.systemName, "windows");
      const everything = JSON.stringify(events);
      assert.ok(!everything.includes(token), "no sign-in token in any event");
      assert.ok(!everything.includes(apiKey.slice(6)), "no part of the session's API key in any event");
      const echoed = events.find((event) => isWindowError(event) && /rejected/.test(event.properties.message));
      assert.equal(echoed?.properties.message, "token [redacted-token] rejected (key=[redacted-secret])");
      assert.doesNotMatch(everything, /sk-ls-[0-9a-f]/, "no API key in any event");
      assert.doesNotMatch(everything, /tok\.en-123/, "no bearer token in any event");
      await page.context().close();
    },
  ],
];

await runCases(stack, cases);
