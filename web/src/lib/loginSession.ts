// The signed-in account as the interface holds it, and the profile merge.
import type { AccountOptions } from "./commands";

/** Where the bridge keeps the session in the page's storage (its secrets protected). */
export const SESSION_STORAGE_KEY = "larkspan.desktop.session";

export interface Organization {
  id: string;
  name: string;
  role?: string;
  clientSelectable?: boolean;
}

export interface LoginSession {
  siteUrl?: string;
  authToken?: string | null;
  apiKey?: string | null;
  userId?: number | string | null;
  username?: string | null;
  keyId?: string | null;
  billingMode?: string;
  role?: string;
  modelApiBaseUrl?: string;
  email?: string;
  organizationId?: string;
  organizationName?: string;
  organizations?: Organization[];
  remainingBudget?: number;
  budgetCurrency?: string;
  desktopClientLogin?: { eventTicket?: string | null } | null;
}

export interface UserProfile {
  userId?: number | string | null;
  modelApiBaseUrl?: string;
  username?: string | null;
  phone?: string | null;
  email?: string | null;
  accountName?: string | null;
  organizationId?: string;
  organizationName?: string;
  role?: string;
  organizations?: Array<Partial<Organization>>;
  remainingBudget?: number;
  budgetCurrency?: string;
}

export const DEFAULT_BILLING_MODE = "wallet_payg";

export function hasCredentials(session: LoginSession | null | undefined): session is LoginSession {
  return !!session && (!!session.authToken || !!session.apiKey);
}

function cleanName(value: unknown): string {
  return typeof value === "string" ? value.trim().replace(/^#+/, "") : "";
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "";
}

/** Merges a loaded profile into a copy of the session. */
export function mergeProfile(session: LoginSession, profile: UserProfile): LoginSession {
  const next: LoginSession = { ...session };
  if (present(profile.userId)) next.userId = profile.userId;
  // Replaced even when the profile has none: the field is then absent.
  if (present(profile.modelApiBaseUrl)) next.modelApiBaseUrl = profile.modelApiBaseUrl;
  else delete next.modelApiBaseUrl;
  const name = [profile.phone, profile.email, profile.accountName, profile.username]
    .map(cleanName)
    .find((candidate) => candidate !== "");
  if (name) next.username = name;
  if (present(profile.email)) next.email = String(profile.email);
  if (present(profile.organizationId)) next.organizationId = profile.organizationId;
  if (present(profile.organizationName)) next.organizationName = profile.organizationName;
  if (present(profile.role)) next.role = profile.role;
  const organizations = (profile.organizations ?? []).filter(
    (org): org is Organization => present(org?.id) && present(org?.name),
  );
  if (organizations.length > 0) next.organizations = organizations;
  if (typeof profile.remainingBudget === "number") next.remainingBudget = profile.remainingBudget;
  if (present(profile.budgetCurrency)) next.budgetCurrency = profile.budgetCurrency;
  return next;
}

/** The identity shown in the user menu: e-mail, else user name, else null (caller's fallback text). */
export function identityText(session: LoginSession | null): string | null {
  const email = typeof session?.email === "string" ? session.email.trim() : "";
  if (email) return email;
  const username = typeof session?.username === "string" ? session.username.trim() : "";
  return username || null;
}

/** The account options every account command carries. */
export function accountOptions<Own extends object = object>(
  session: LoginSession,
  siteUrl: string,
  extra?: Own,
): { options: AccountOptions & Own } {
  return {
    options: {
      siteUrl,
      authToken: session.authToken ?? null,
      apiKey: session.apiKey ?? null,
      ...(extra as Own),
    },
  };
}
