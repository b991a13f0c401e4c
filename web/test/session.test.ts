import { describe, expect, it } from "vitest";
import { API, defaultNative, json, openPage, sealed, SESSION_KEY, SITE, storedSession } from "./harness";

describe("loading the session", () => {
  it.each([
    ["absent key", undefined],
    ["the text null", "null"],
    ["empty text", ""],
    ["broken JSON", "{not json"],
    ["a JSON value that is no record", "[1,2]"],
    ["a protected credential the host cannot unprotect", JSON.stringify({ authToken: "lkp1:garbled", apiKey: "sk" })],
  ])("answers null for %s", async (_name, text) => {
    const page = openPage({
      storage: text === undefined ? {} : { [SESSION_KEY]: text },
      native: (op, payload) => {
        if (op === "unprotect_secret") throw "The data is invalid. (os error 13)";
        return defaultNative(op, payload);
      },
    });
    await expect(page.invoke("load_login_session", { siteUrl: SITE })).resolves.toBeNull();
  });

  it("unprotects protected credentials and reads plain ones stored earlier as they are", async () => {
    const mixed = { ...JSON.parse(storedSession()[SESSION_KEY]), apiKey: "sk-plain" };
    const page = openPage({ storage: { [SESSION_KEY]: JSON.stringify(mixed) } });
    await expect(page.invoke("load_login_session", {})).resolves.toEqual({
      siteUrl: SITE,
      authToken: "tok-1",
      apiKey: "sk-plain",
      userId: 7,
      username: "alice",
    });
    expect(page.nativeCalls).toEqual([{ op: "unprotect_secret", payload: { value: sealed("tok-1") } }]);
  });
});

describe("saving the session", () => {
  it("stores credentials protected only, and loads them back", async () => {
    const page = openPage();
    const account = { siteUrl: SITE, authToken: "tok-9", apiKey: "sk-9", userId: 3, keyId: null };
    await expect(page.invoke("save_login_session", { siteUrl: SITE, account })).resolves.toBeNull();
    const text = page.stored()!;
    expect(text).not.toContain("tok-9");
    expect(text).not.toContain("sk-9");
    expect(JSON.parse(text)).toEqual({ ...account, authToken: sealed("tok-9"), apiKey: sealed("sk-9") });
    await expect(page.invoke("load_login_session", {})).resolves.toEqual(account);
  });

  it("has the host remember the key with the sealed text stored beside it, and forget both at sign-out", async () => {
    const page = openPage();
    const account = { siteUrl: SITE, authToken: "tok-9", apiKey: "sk-9", userId: 3 };
    await page.invoke("save_login_session", { siteUrl: SITE, account });
    const remembered = page.nativeCalls.filter((call) => call.op === "remember_start_state");
    // The next start matches the host's start state to the session by that text.
    expect(remembered).toEqual([{ op: "remember_start_state", payload: { apiKey: "sk-9", apiKeySeal: page.storedRecord()!.apiKey } }]);
    await page.invoke("clear_login_session");
    expect(page.nativeCalls.at(-1)).toEqual({ op: "forget_start_state", payload: {} });
  });

  it("stores the whole argument object when it has no account", async () => {
    const page = openPage();
    await page.invoke("save_login_session", { siteUrl: SITE, userId: 5, apiKey: null });
    expect(page.storedRecord()).toEqual({ siteUrl: SITE, userId: 5, apiKey: null });
  });

  it("clears by storing null, keeping the key", async () => {
    const page = openPage({ storage: storedSession() });
    await expect(page.invoke("clear_login_session")).resolves.toBeNull();
    expect(page.stored()).toBe("null");
    await expect(page.invoke("load_login_session", {})).resolves.toBeNull();
  });

  it.each([
    ["the host refuses", () => { throw "protect failed"; }, "protect failed"],
    ["the host answers without the prefix", () => ({ protected: "clear" }), "credential protection returned no protected text"],
  ])("stores nothing when %s, and logs it", async (_name, protect, message) => {
    const before = storedSession({ userId: 1 });
    const page = openPage({
      storage: before,
      native: (op, payload) => (op === "protect_secret" ? protect() : defaultNative(op, payload)),
    });
    await expect(page.invoke("save_login_session", { account: { authToken: "tok-new", userId: 2 } })).resolves.toBeNull();
    expect(page.stored()).toBe(before[SESSION_KEY]);
    expect(page.window.__shimErrors).toEqual([{ cmd: "protect_secret", msg: message }]);
  });

  it("swallows storage failures", async () => {
    const page = openPage();
    page.window.localStorage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    await expect(page.invoke("save_login_session", { account: { userId: 1 } })).resolves.toBeNull();
    await expect(page.invoke("clear_login_session")).resolves.toBeNull();
  });
});

describe("signing in", () => {
  const signIn = { token: "tok-A", user_id: 42, user: { username: "u-from-user", role: "admin" } };

  function servicePage(issueReply: unknown, issueStatus = 200) {
    return openPage({
      service: (request) => {
        if (request.url.endsWith("/auth/emailSignIn")) return json(signIn);
        if (request.url === SITE + "/admin/api-keys/issue") return json(issueReply, issueStatus);
        return undefined;
      },
    });
  }

  it.each([
    ["api_key as a string", { api_key: "sk-s" }, "sk-s"],
    ["key", { key: "sk-k" }, "sk-k"],
    ["api_key as an object", { api_key: { key: "sk-o", id: 3 } }, "sk-o"],
    ["no key at all", { id: 3 }, null],
  ])("builds, stores and returns the session with %s", async (_name, issueReply, apiKey) => {
    const page = servicePage(issueReply);
    const session = await page.invoke("login_with_verification_code", {
      options: { siteUrl: SITE + "/", loginMethod: "email", identifier: "a@b.test", verifyCode: "123456" },
    });
    const expected = {
      siteUrl: SITE,
      authToken: "tok-A",
      apiKey,
      userId: 42,
      username: "u-from-user",
      keyId: null,
      billingMode: "wallet_payg",
      role: "admin",
      modelApiBaseUrl: API,
    };
    expect(session).toEqual(expected);
    await expect(page.invoke("load_login_session", {})).resolves.toEqual(expected);
    const issue = page.requests.find((r) => r.url.endsWith("/admin/api-keys/issue"))!;
    expect(issue).toMatchObject({
      method: "POST",
      headers: { authorization: "Bearer tok-A", "content-type": "application/json" },
      body: JSON.stringify({ name: "Larkspan Desktop" }),
    });
  });

  it("fails the sign-in with the key-issue error and stores nothing", async () => {
    const page = servicePage({ error: { message: "quota of keys reached" } }, 403);
    await expect(
      page.invoke("login_with_verification_code", { options: { loginMethod: "email", identifier: "a@b.test", verifyCode: "1" } }),
    ).rejects.toBe("quota of keys reached");
    expect(page.stored()).toBeNull();
  });
});
