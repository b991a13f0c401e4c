// Calls on behalf of the stored session: profile, balance, free quota, telemetry and the
// model API probe.
import type { Bridge } from "./context";
import { bearerHeaders, firstPresent, jsonFetch, postJson, siteBase, trimOneSlash } from "./http";
import type { JsonRecord } from "./types";

interface ProfileReply {
  user_id?: unknown;
  id?: unknown;
  username?: unknown;
  phone?: unknown;
}

interface BalanceReply {
  data: { available_balance?: unknown; balance?: { value?: unknown } };
}

export interface TelemetryEnvelope {
  siteUrl?: unknown;
  payload?: unknown;
}

async function requireSession(bridge: Bridge): Promise<JsonRecord> {
  const session = await bridge.sessions.load();
  if (!session) throw new Error("Not signed in");
  return session;
}

export async function getUserProfile(bridge: Bridge, siteUrl: string | undefined) {
  const session = await requireSession(bridge);
  const reply = (await jsonFetch(bridge.fetch, siteBase(siteUrl, bridge.settings.site) + "/api/user/me", {
    method: "GET",
    headers: bearerHeaders(session),
  })) as ProfileReply;
  return {
    userId: firstPresent(reply.user_id, reply.id),
    modelApiBaseUrl: bridge.settings.api,
    username: reply.username,
    phone: firstPresent(reply.phone, null),
  };
}

function hasValue(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "";
}

/** The available balance unless it is missing or zero, else the balance's value, else 0. */
export function balanceAmount(data: BalanceReply["data"]): number {
  const available = data.available_balance;
  if (hasValue(available) && Number(available) !== 0) return Number(available);
  const value = data.balance ? data.balance.value : undefined;
  return hasValue(value) ? Number(value) : 0;
}

export async function getWalletBalance(bridge: Bridge, siteUrl: string | undefined, orgId: string | undefined) {
  const session = await requireSession(bridge);
  const withOrg = hasValue(orgId);
  let url = siteBase(siteUrl, bridge.settings.site) + "/v1/billing/me/balance";
  if (withOrg) url += "?org_id=" + encodeURIComponent(orgId as string);
  const reply = (await jsonFetch(bridge.fetch, url, { method: "GET", headers: bearerHeaders(session) })) as BalanceReply;
  const amount = balanceAmount(reply.data);
  return {
    balance: amount,
    availableBalance: amount,
    totalBalance: amount,
    frozenBalance: 0,
    currency: "USD",
    userId: withOrg ? "org:" + orgId : session.userId,
    lifetimeSpent: 0,
    status: "ACTIVE",
    expiredTimeDeadline: null,
  };
}

export function getFreeRequestQuota(bridge: Bridge, productId: unknown) {
  return bridge.sessions.load().then((session) => ({
    userId: session ? firstPresent(session.userId, null) : null,
    productId,
    allowanceCount: 0,
    usedCount: 0,
    remaining: 0,
  }));
}

/** Starts the post and does not wait for it: telemetry is best effort. */
export function postTelemetry(bridge: Bridge, envelope: TelemetryEnvelope): void {
  const url = trimOneSlash(envelope.siteUrl) + "/api/v1/telemetry/events";
  postJson(bridge.fetch, url, envelope.payload || {}).catch(() => {
    // The command has already answered.
  });
}

/** GET /models with the key; never fails, an unreachable base answers status 0. */
export async function smokeTest(bridge: Bridge, apiBaseUrl: string | undefined, apiKey: string | undefined) {
  const base = trimOneSlash(apiBaseUrl || bridge.settings.api + "/v1");
  let key: unknown = apiKey;
  if (!key) {
    const session = await bridge.sessions.load();
    key = session ? session.apiKey : null;
  }
  const headers: Record<string, string> = {};
  if (key) headers.Authorization = "Bearer " + key;
  try {
    const response = await bridge.fetch(base + "/models", { method: "GET", headers });
    return { ok: response.ok, status: response.status, errorCode: response.ok ? null : response.status };
  } catch (error) {
    return { ok: false, status: 0, errorCode: 0, message: String(error) };
  }
}
