import { describe, expect, it } from "vitest";
import { API, json, openPage, settle, SITE, storedSession, type SeenRequest } from "./harness";

const serviceRequests = (requests: SeenRequest[]) => requests.filter((r) => !r.url.includes("/ipc/"));

describe("service error rule", () => {
  it.each([
    ["a message", 400, JSON.stringify({ message: "code expired", error: { message: "ignored" } }), "code expired"],
    ["an empty message and error.message", 400, JSON.stringify({ message: "", error: { message: "bad code" } }), "bad code"],
    ["JSON without either", 401, JSON.stringify({ detail: "x" }), "HTTP 401"],
    ["plain text", 502, "Bad Gateway", "HTTP 502"],
    ["an empty body", 500, "", "HTTP 500"],
  ])("a non-2xx reply with %s", async (_name, status, body, message) => {
    const page = openPage({ service: () => new Response(body, { status }) });
    await expect(page.invoke("get_model_discounts", { options: {} })).rejects.toBe(message);
  });

  it("passes a transport failure's own message through", async () => {
    const page = openPage({ service: () => Promise.reject(new TypeError("Failed to fetch")) });
    await expect(page.invoke("get_model_discounts", { options: {} })).rejects.toBe("Failed to fetch");
  });
});

describe("service requests", () => {
  const session = storedSession({ authToken: "tok-1" });
  it.each([
    ["SMS code", "send_verification_code",
      { options: { siteUrl: "https://s.test/", loginMethod: "phone", identifier: "+86 138", countryCode: "852" } },
      { method: "GET", url: "https://s.test/auth/sendsms?phonenumber=%2B86%20138&country_code=852" }],
    ["SMS code with defaults", "send_verification_code", { options: { loginMethod: "phone" } },
      { method: "GET", url: SITE + "/auth/sendsms?phonenumber=&country_code=86" }],
    ["e-mail code", "send_verification_code", { options: { siteUrl: "https://s.test//", loginMethod: "email", identifier: "a@b.test" } },
      { method: "POST", url: "https://s.test//auth/emailVerifyCode", body: { to_email: "a@b.test" } }],
    ["e-mail code from the email field", "send_verification_code", { options: { loginMethod: "email", email: "c@d.test" } },
      { method: "POST", url: SITE + "/auth/emailVerifyCode", body: { to_email: "c@d.test" } }],
    ["SMS sign-in", "login_with_verification_code",
      { options: { siteUrl: "https://s.test/", loginMethod: "phone", identifier: "138", verifyCode: "111222", inviteCode: "INV" } },
      { method: "POST", url: "https://s.test/auth/smsSignIn", body: {
        phonenumber: "138", country_code: "86", verify_code: "111222", register_source: "larkspan-desktop", register_language: "zh-CN" } }],
    ["e-mail sign-in", "login_with_verification_code",
      { options: { loginMethod: "email", identifier: "a@b.test", verifyCode: "9", registerLanguage: "en-US" } },
      { method: "POST", url: SITE + "/auth/emailSignIn", body: {
        email: "a@b.test", verify_code: "9", register_source: "larkspan-desktop", register_language: "en-US" } }],
    ["profile", "get_user_profile", { options: { siteUrl: "https://s.test/" } },
      { method: "GET", url: "https://s.test/api/user/me", headers: { authorization: "Bearer tok-1" } }],
    ["balance", "get_wallet_balance", { options: {} },
      { method: "GET", url: SITE + "/v1/billing/me/balance", headers: { authorization: "Bearer tok-1" } }],
    ["organisation balance", "get_wallet_balance", { options: { orgId: "a b" } },
      { method: "GET", url: SITE + "/v1/billing/me/balance?org_id=a%20b" }],
    ["price list", "get_model_discounts", { options: { siteUrl: "https://s.test/", authToken: "tok-1" } },
      { method: "GET", url: SITE + "/v1/models/pricing", headers: {} }],
  ])("%s", async (_name, command, args, expected: any) => {
    const page = openPage({
      storage: session,
      service: (r) => json(r.url.includes("SignIn") ? { token: "t" } : { data: {}, models: [], user_id: 1 }),
    });
    await page.invoke(command, args).catch(() => undefined);
    const [first] = serviceRequests(page.requests);
    expect(first.method).toBe(expected.method);
    expect(first.url).toBe(expected.url);
    if (expected.body) {
      expect(JSON.parse(first.body as string)).toEqual(expected.body);
      expect(first.headers["content-type"]).toBe("application/json");
    }
    if (expected.headers) expect(first.headers).toMatchObject(expected.headers);
    if (expected.headers && !expected.headers.authorization) expect(first.headers.authorization).toBeUndefined();
  });

  it("refuses profile and balance before any request when no session is stored", async () => {
    const page = openPage({ service: () => json({}) });
    await expect(page.invoke("get_user_profile", { options: {} })).rejects.toBe("Not signed in");
    await expect(page.invoke("get_wallet_balance", { options: {} })).rejects.toBe("Not signed in");
    expect(serviceRequests(page.requests)).toEqual([]);
  });

  it("posts telemetry without waiting and ignores its failure", async () => {
    const page = openPage({ service: () => json({ message: "down" }, 503) });
    const payload = { events: [{ name: "desktop.app_open" }] };
    await expect(page.invoke("track_telemetry_event", { siteUrl: "https://s.test/", payload })).resolves.toBeNull();
    await page.invoke("track_telemetry_event", { siteUrl: "https://s.test" });
    await page.invoke("track_telemetry_event", { payload });
    await settle();
    expect(serviceRequests(page.requests).map((r) => [r.method, r.url, JSON.parse(r.body as string)])).toEqual([
      ["POST", "https://s.test/api/v1/telemetry/events", payload],
      ["POST", "https://s.test/api/v1/telemetry/events", {}],
    ]);
    expect(page.window.__shimErrors).toBeUndefined();
  });

  it("answers the eleven country codes in order", async () => {
    const codes = (await openPage().invoke("fetch_country_codes", { siteUrl: "x" })) as { code: string }[];
    expect(codes.map((c) => c.code)).toEqual(["86", "61", "1", "44", "852", "82", "853", "65", "886", "66", "1"]);
    expect(codes[0]).toEqual({ country: "Mainland, China", code: "86" });
  });
});

describe("reply mappings", () => {
  it.each([
    ["user_id", { user_id: 5, id: 9, username: "bob", phone: "138" }, { userId: 5, username: "bob", phone: "138" }],
    ["id and no phone", { id: 9, username: "bob" }, { userId: 9, username: "bob", phone: null }],
  ])("profile from %s", async (_name, reply, expected) => {
    const page = openPage({ storage: storedSession(), service: () => json(reply) });
    await expect(page.invoke("get_user_profile", { options: {} })).resolves.toEqual({ ...expected, modelApiBaseUrl: API });
  });

  it("fails the profile on an empty 2xx reply", async () => {
    const page = openPage({ storage: storedSession(), service: () => new Response("", { status: 200 }) });
    await expect(page.invoke("get_user_profile", { options: {} })).rejects.toMatch(/null/);
  });

  it.each([
    [{ available_balance: 3.25 }, 3.25],
    [{ available_balance: "7.5" }, 7.5],
    [{ available_balance: 0, balance: { value: "12.5" } }, 12.5],
    [{ available_balance: "", balance: { value: 4 } }, 4],
    [{ balance: { value: 4 } }, 4],
    [{ available_balance: 0 }, 0],
    [{}, 0],
    [{ available_balance: "abc" }, NaN],
  ])("balance from %j", async (data, amount) => {
    const page = openPage({ storage: storedSession({ userId: 7 }), service: () => json({ data }) });
    const balance = (await page.invoke("get_wallet_balance", { options: {} })) as Record<string, unknown>;
    const expected = Number.isNaN(amount) ? null : amount; // NaN travels as JSON null
    expect(balance).toEqual({
      balance: expected,
      availableBalance: expected,
      totalBalance: expected,
      frozenBalance: 0,
      currency: "USD",
      userId: 7,
      lifetimeSpent: 0,
      status: "ACTIVE",
      expiredTimeDeadline: null,
    });
  });

  it("names the organisation as the balance owner when one was asked for", async () => {
    const page = openPage({ storage: storedSession(), service: () => json({ data: { available_balance: 1 } }) });
    const balance = (await page.invoke("get_wallet_balance", { options: { orgId: 12 } })) as Record<string, unknown>;
    expect(balance.userId).toBe("org:12");
  });

  it("answers the free quota from the stored user id", async () => {
    const page = openPage({ storage: storedSession({ userId: 7 }) });
    await expect(page.invoke("get_free_request_quota", { options: { productId: "gpt-5.4-mini" } })).resolves.toEqual({
      userId: 7, productId: "gpt-5.4-mini", allowanceCount: 0, usedCount: 0, remaining: 0,
    });
    await expect(openPage().invoke("get_free_request_quota", { options: {} })).resolves.toMatchObject({ userId: null, productId: null });
  });
});

describe("connectivity probe", () => {
  it.each([
    ["ok with the given base and key", { apiBaseUrl: "https://m.test/v1/", apiKey: "sk-given" }, 200,
      "https://m.test/v1/models", "Bearer sk-given", { ok: true, status: 200, errorCode: null }],
    ["a refusal with the stored key and default base", {}, 401,
      API + "/v1/models", "Bearer sk-1", { ok: false, status: 401, errorCode: 401 }],
  ])("%s", async (_name, options, status, url, authorization, expected) => {
    const page = openPage({ storage: storedSession(), service: () => new Response("{}", { status }) });
    await expect(page.invoke("smoke_test", { options })).resolves.toEqual(expected);
    const [probe] = serviceRequests(page.requests);
    expect(probe).toMatchObject({ method: "GET", url, headers: { authorization } });
  });

  it("never fails: an unreachable base answers status 0", async () => {
    const page = openPage({ service: () => Promise.reject(new TypeError("Failed to fetch")) });
    await expect(page.invoke("smoke_test", { options: { apiBaseUrl: "https://down.test" } })).resolves.toEqual({
      ok: false, status: 0, errorCode: 0, message: "TypeError: Failed to fetch",
    });
    expect(serviceRequests(page.requests)[0].headers.authorization).toBeUndefined();
  });
});
