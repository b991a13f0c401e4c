// Sign-in by a one-time code: sending the code, signing in, issuing the account's API key and
// storing the new session.
import type { Bridge } from "./context";
import { DEFAULT_COUNTRY_CODE, DEFAULT_LANGUAGE, KEY_NAME, REGISTER_SOURCE } from "./constants";
import { firstPresent, jsonFetch, postJson, siteBase, trimOneSlash } from "./http";
import { isRecord } from "./sessionStore";
import type { CommandOptions, LoginSession } from "./types";

/** Either sign-in call's reply; null or text when the service answered oddly. */
interface SignInReply {
  token: unknown;
  user_id: unknown;
  username?: unknown;
  user?: { username?: unknown; role?: unknown };
}

interface IssueReply {
  api_key?: unknown;
  key?: unknown;
}

export function sendVerificationCode(bridge: Bridge, o: CommandOptions): Promise<unknown> {
  const base = siteBase(o.siteUrl, bridge.settings.site);
  if (o.loginMethod === "phone") {
    const url =
      base +
      "/auth/sendsms?phonenumber=" +
      encodeURIComponent(o.identifier || "") +
      "&country_code=" +
      encodeURIComponent(o.countryCode || DEFAULT_COUNTRY_CODE);
    return jsonFetch(bridge.fetch, url, { method: "GET" });
  }
  return postJson(bridge.fetch, base + "/auth/emailVerifyCode", { to_email: o.identifier || o.email });
}

// Like every other handler it reads its arguments before anything asynchronous starts, so
// missing options reject the command the same way.
export function loginWithVerificationCode(bridge: Bridge, o: CommandOptions): Promise<LoginSession> {
  const base = siteBase(o.siteUrl, bridge.settings.site);
  const language = o.registerLanguage || DEFAULT_LANGUAGE;
  let signIn: Promise<unknown>;
  if (o.loginMethod === "phone") {
    signIn = postJson(bridge.fetch, base + "/auth/smsSignIn", {
      phonenumber: o.identifier,
      country_code: o.countryCode || DEFAULT_COUNTRY_CODE,
      verify_code: o.verifyCode,
      register_source: REGISTER_SOURCE,
      register_language: language,
    });
  } else {
    signIn = postJson(bridge.fetch, base + "/auth/emailSignIn", {
      email: o.identifier || o.email,
      verify_code: o.verifyCode,
      register_source: REGISTER_SOURCE,
      register_language: language,
    });
  }
  return signIn.then((reply) => makeSession(bridge, reply as SignInReply));
}

function issueApiKey(bridge: Bridge, token: unknown): Promise<unknown> {
  const url = trimOneSlash(bridge.settings.site) + "/admin/api-keys/issue";
  return postJson(bridge.fetch, url, { name: KEY_NAME }, { Authorization: "Bearer " + token });
}

export function keyFromIssueReply(reply: IssueReply): unknown {
  if (typeof reply.api_key === "string") return reply.api_key;
  if (reply.key !== undefined && reply.key !== null) return reply.key;
  if (isRecord(reply.api_key) && reply.api_key.key !== undefined) return reply.api_key.key;
  return null;
}

async function ensureApiKey(bridge: Bridge, record: LoginSession, token: unknown): Promise<LoginSession> {
  if (record.apiKey) return record;
  const reply = await issueApiKey(bridge, token);
  record.apiKey = keyFromIssueReply(reply as IssueReply);
  record.modelApiBaseUrl = bridge.settings.api;
  return record;
}

// A failed key issue fails the whole sign-in, and nothing is stored.
async function makeSession(bridge: Bridge, reply: SignInReply): Promise<LoginSession> {
  const user = reply.user || {};
  const record: LoginSession = {
    siteUrl: bridge.settings.site,
    authToken: reply.token,
    apiKey: null,
    userId: reply.user_id,
    username: firstPresent(reply.username, user.username, null),
    keyId: null,
    billingMode: "wallet_payg",
    role: firstPresent(user.role, "user"),
    modelApiBaseUrl: bridge.settings.api,
  };
  await ensureApiKey(bridge, record, reply.token);
  await bridge.sessions.save(record);
  return record;
}
