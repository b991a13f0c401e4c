// The in-page bridge against the real host and local service, one command at a time:
// e-mail sign-in → key issue → stored session with protected credentials → profile →
// balance → price list → model API probe. Prints "N passed, M failed".
import assert from "node:assert/strict";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { CODE, Stack, runCases } from "./harness.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const stack = new Stack({
  desktop: process.env.LARKSPAN_DESKTOP ?? join(root, "build/larkspan-desktop"),
  devservice: process.env.LARKSPAN_DEVSERVICE ?? join(root, "build/larkspan-devservice"),
});

/** Runs one page command through the host's client (and so through the bridge). */
function command(page, name, args) {
  return page.evaluate(
    async ([name, args]) => {
      try {
        return { ok: true, value: await window.__LARKSPAN__.invoke(name, args) };
      } catch (error) {
        return { ok: false, error: String(error?.message ?? error) };
      }
    },
    [name, args],
  );
}

async function expectOk(page, name, args) {
  const outcome = await command(page, name, args);
  assert.ok(outcome.ok, `${name} failed: ${outcome.error}`);
  return outcome.value;
}

await runCases(stack, async () => {
  const page = await stack.newPage();
  const siteUrl = (await page.evaluate(() => window.__LARKSPAN__.settings.siteUrl)) + "/";
  const identifier = "bridge@example.com";
  const login = { siteUrl, loginMethod: "email", identifier, registerLanguage: "en-US" };
  let session;

  return [
    ["a code is sent and the sign-in issues a key", async () => {
      await expectOk(page, "send_verification_code", { options: login });
      session = await expectOk(page, "login_with_verification_code", {
        options: { ...login, verifyCode: CODE },
      });
      assert.match(session.apiKey, /^sk-ls-/);
      assert.ok(session.authToken.length > 20);
      assert.equal(session.siteUrl, stack.serviceUrl);
      assert.equal(session.modelApiBaseUrl, stack.serviceUrl);
      assert.equal(session.billingMode, "wallet_payg");
    }],
    ["the stored session keeps its credentials protected", async () => {
      const stored = await page.evaluate(() => localStorage.getItem("larkspan.desktop.session"));
      const record = JSON.parse(stored);
      assert.match(record.authToken, /^lkp1:/);
      assert.match(record.apiKey, /^lkp1:/);
      assert.ok(!stored.includes(session.apiKey) && !stored.includes(session.authToken));
      assert.deepEqual(await expectOk(page, "load_login_session", { siteUrl }), session);
    }],
    ["profile, balance and discounts come from the service", async () => {
      const options = { siteUrl, authToken: session.authToken, apiKey: session.apiKey };
      const profile = await expectOk(page, "get_user_profile", { options });
      assert.equal(profile.userId, session.userId);
      const wallet = await expectOk(page, "get_wallet_balance", { options });
      assert.equal(wallet.balance, 25);
      assert.equal(wallet.currency, "USD");
      const discounts = await expectOk(page, "get_model_discounts", { options });
      assert.equal(discounts.gpt.latestPct, 35);
      assert.equal(discounts.gpt.hasData, true);
    }],
    ["the model API probe passes with the key and reports a refusal without it", async () => {
      const good = await expectOk(page, "smoke_test", { options: { apiKey: session.apiKey } });
      assert.deepEqual([good.ok, good.status, good.errorCode], [true, 200, null]);
      const bad = await expectOk(page, "smoke_test", { options: { apiKey: "sk-wrong" } });
      assert.deepEqual([bad.ok, bad.status, bad.errorCode], [false, 401, 401]);
    }],
    ["signing out leaves no session", async () => {
      await expectOk(page, "clear_login_session", {});
      assert.equal(await expectOk(page, "load_login_session", { siteUrl }), null);
      const outcome = await command(page, "get_wallet_balance", { options: { siteUrl } });
      assert.deepEqual(outcome, { ok: false, error: "Not signed in" });
    }],
  ];
});
