// The sign-in form's state. It lives outside the component so that a session expiry,
// which only switches screens, keeps what the user typed.
import { i18n, currentLanguage } from "../../../i18n";
import { errorText } from "../../../lib/errorText";
import { invoke, rawInvoke } from "../../../lib/invoke";
import type { SignInOptions, VerificationOptions } from "../../../lib/commands";
import type { LoginSession } from "../../../lib/loginSession";
import { siteUrl } from "../../../lib/settings";
import { clearBanner, onSignOut, showBanner, showToast } from "../../../lib/shell";
import { createStore } from "../../../lib/store";
import { track } from "../../../lib/track";
import {
  countryKey,
  defaultCountry,
  mergeCountries,
  parseCountryKey,
  selectDefault,
  type Country,
} from "../countries";
import { findInviteCode } from "../invite";
import "../texts";
import { cleanInvite, codeDigits, dialCode, isFormComplete, isValidEmail, isValidPhone, normalizePhone } from "../phone";

export type Method = "phone" | "email";
export type ListState = "idle" | "loading" | "ready" | "degraded";

export interface LoginForm {
  method: Method;
  countries: Country[];
  listState: ListState;
  retryCounter: number;
  selectedKey: string;
  countryMenuOpen: boolean;
  phone: string;
  phoneTouched: boolean;
  email: string;
  codes: Record<Method, string>;
  invite: string;
  inviteAutoFilled: boolean;
  invitePickupTried: boolean;
  cooldowns: Record<Method, number>;
  sending: Method | null;
  submitting: boolean;
}

export const COOLDOWN_SECONDS = 60;

function initialForm(language: string): LoginForm {
  const country = defaultCountry(language);
  return {
    method: language.startsWith("en") ? "email" : "phone",
    countries: [country],
    listState: "idle",
    retryCounter: 0,
    selectedKey: countryKey(country),
    countryMenuOpen: false,
    phone: "",
    phoneTouched: false,
    email: "",
    codes: { phone: "", email: "" },
    invite: "",
    inviteAutoFilled: false,
    invitePickupTried: false,
    cooldowns: { phone: 0, email: 0 },
    sending: null,
    submitting: false,
  };
}

export const loginStore = createStore<LoginForm>(initialForm(currentLanguage()));

function patch(part: Partial<LoginForm>): void {
  loginStore.set((state) => ({ ...state, ...part }));
}

export function selectedDial(form: LoginForm): string {
  const entry = parseCountryKey(form.selectedKey) ?? defaultCountry(currentLanguage());
  return dialCode(entry.code);
}

export function identifierValid(form: LoginForm): boolean {
  return form.method === "phone" ? isValidPhone(form.phone) : isValidEmail(form.email);
}

function identifier(form: LoginForm): string {
  return form.method === "phone" ? normalizePhone(form.phone, selectedDial(form)) : form.email.trim();
}

// ---- editing -----------------------------------------------------------------

export function editPhone(value: string): void {
  const form = loginStore.get();
  patch({ phone: normalizePhone(value, selectedDial(form)), phoneTouched: false });
  clearBanner();
}

export function touchPhone(): void {
  patch({ phoneTouched: true });
}

export function editEmail(value: string): void {
  patch({ email: value });
  clearBanner();
}

export function editCode(value: string): void {
  const form = loginStore.get();
  patch({ codes: { ...form.codes, [form.method]: codeDigits(value) } });
  clearBanner();
}

export function editInvite(value: string): void {
  patch({ invite: cleanInvite(value), inviteAutoFilled: false });
  clearBanner();
}

export function setCountryMenuOpen(open: boolean): void {
  patch({ countryMenuOpen: open });
}

export function pickCountry(entry: Country): void {
  const form = loginStore.get();
  patch({
    selectedKey: countryKey(entry),
    phone: normalizePhone(form.phone, dialCode(entry.code)),
    phoneTouched: false,
    countryMenuOpen: false,
  });
  clearBanner();
}

function resetCountries(language: string): Partial<LoginForm> {
  const country = defaultCountry(language);
  loadSeq++;
  return { countries: [country], selectedKey: countryKey(country), listState: "idle", retryCounter: 0, countryMenuOpen: false };
}

export function setMethod(method: Method): void {
  const part: Partial<LoginForm> = { method };
  if (method === "phone") Object.assign(part, resetCountries(currentLanguage()));
  patch(part);
  clearBanner();
}

/** After a language change on the login screen: the language's default method. */
export function applyLanguageDefaults(language: string): void {
  setMethod(language.startsWith("en") ? "email" : "phone");
}

/** On log-out (the invite pick-up may run again). The form starts in the language's defaults. */
export function resetLoginForm(): void {
  loadSeq++;
  loginStore.set(initialForm(currentLanguage()));
}

onSignOut((kind) => {
  if (kind === "logout") resetLoginForm();
});

// ---- country list --------------------------------------------------------------

let loadSeq = 0;

export async function loadCountries(): Promise<void> {
  const form = loginStore.get();
  if (form.method !== "phone" || form.listState === "ready" || form.listState === "loading") return;
  const seq = ++loadSeq;
  const language = currentLanguage();
  const fallback = defaultCountry(language);
  patch({ listState: "loading" });
  try {
    const reply = await invoke("fetch_country_codes", { siteUrl: siteUrl() });
    if (seq !== loadSeq) return;
    const merged = mergeCountries(reply);
    const hadEntries = Array.isArray(reply) && reply.length > 0;
    patch({
      countries: merged,
      selectedKey: countryKey(selectDefault(merged, fallback)),
      listState: hadEntries ? "ready" : "degraded",
    });
  } catch {
    if (seq !== loadSeq) return;
    patch({ countries: [fallback], selectedKey: countryKey(fallback), listState: "degraded" });
  }
}

/** A superseded load no longer runs; the list may load again. */
export function abandonCountryLoad(): void {
  loadSeq++;
  if (loginStore.get().listState === "loading") patch({ listState: "idle" });
}

export function retryCountries(): void {
  const form = loginStore.get();
  patch({ listState: "idle", retryCounter: form.retryCounter + 1 });
}

// ---- cooldowns ---------------------------------------------------------------------

let ticker: ReturnType<typeof setInterval> | undefined;

/** One second passes: each running cooldown counts down by one. */
export function tickCooldowns(cooldowns: Record<Method, number>): Record<Method, number> {
  return { phone: Math.max(0, cooldowns.phone - 1), email: Math.max(0, cooldowns.email - 1) };
}

function ensureTicker(): void {
  if (ticker !== undefined) return;
  ticker = setInterval(() => {
    const next = tickCooldowns(loginStore.get().cooldowns);
    patch({ cooldowns: next });
    if (next.phone === 0 && next.email === 0) {
      clearInterval(ticker);
      ticker = undefined;
    }
  }, 1000);
}

function setCooldown(method: Method, seconds: number): void {
  patch({ cooldowns: { ...loginStore.get().cooldowns, [method]: seconds } });
  if (seconds > 0) ensureTicker();
}

// ---- sending and submitting -------------------------------------------------------

export async function sendCode(): Promise<void> {
  const form = loginStore.get();
  const method = form.method;
  if (form.sending || form.cooldowns[method] > 0) return;
  if (!identifierValid(form)) {
    track("desktop.verification_code_blocked", { method, reason: "invalid_identifier" });
    showBanner({
      kind: "error",
      title: i18n.t(method === "phone" ? "banner.phoneErrorTitle" : "banner.emailErrorTitle"),
      text: i18n.t(method === "phone" ? "banner.phoneErrorText" : "banner.emailErrorText"),
    });
    return;
  }
  patch({ sending: method });
  clearBanner();
  track("desktop.verification_code_requested", { method });
  const options: VerificationOptions = { siteUrl: siteUrl(), loginMethod: method, identifier: identifier(form) };
  if (method === "phone") options.countryCode = selectedDial(form);
  try {
    await invoke("send_verification_code", { options });
    setCooldown(method, COOLDOWN_SECONDS);
    track("desktop.verification_code_sent", { method });
    showToast(i18n.t("toast.codeSent"));
  } catch (error) {
    setCooldown(method, 0);
    const message = errorText(error);
    track("desktop.verification_code_failed", { method, errorMessage: message });
    showBanner({ kind: "error", title: i18n.t("banner.sendCodeFailed"), text: message });
  } finally {
    patch({ sending: null });
  }
}

export interface SignInInfo {
  method: Method | "google";
  hasInviteCode: boolean;
}

export type SignInCompletion = (session: LoginSession, info: SignInInfo) => void | Promise<void>;

export async function submit(onSignedIn: SignInCompletion): Promise<void> {
  const form = loginStore.get();
  if (form.submitting) return;
  const method = form.method;
  const hasInviteCode = form.invite !== "";
  const code = form.codes[method].trim();
  if (!isFormComplete(identifierValid(form), code)) {
    track("desktop.login_blocked", { method, reason: "incomplete_form", hasInviteCode });
    showBanner({
      kind: "error",
      title: i18n.t("banner.incompleteTitle"),
      text: i18n.t(method === "phone" ? "banner.incompletePhoneText" : "banner.incompleteEmailText"),
    });
    return;
  }
  patch({ submitting: true });
  clearBanner();
  track("desktop.login_started", { method, hasInviteCode });
  const options: SignInOptions = {
    siteUrl: siteUrl(),
    loginMethod: method,
    identifier: identifier(form),
    verifyCode: code,
    registerLanguage: currentLanguage(),
  };
  if (method === "phone") options.countryCode = selectedDial(form);
  if (hasInviteCode) options.inviteCode = form.invite;
  try {
    const session = await invoke("login_with_verification_code", { options });
    if (!session) throw new Error(i18n.t("loginExtra.noSession"));
    await onSignedIn(session, { method, hasInviteCode });
  } catch (error) {
    const message = errorText(error);
    track("desktop.login_failed", { method, hasInviteCode, errorMessage: message });
    showBanner({ kind: "error", title: i18n.t("banner.loginFailed"), text: message });
  } finally {
    patch({ submitting: false });
  }
}

/** The "Google" button: the host opens the site in the browser; no session comes back. */
export async function browserSignIn(onSignedIn: SignInCompletion): Promise<void> {
  const form = loginStore.get();
  if (form.submitting) return;
  const hasInviteCode = form.invite !== "";
  patch({ submitting: true });
  clearBanner();
  track("desktop.login_started", { method: "google", hasInviteCode });
  try {
    const session = await invoke("login_with_pellora_router", {
      siteUrl: siteUrl(),
      authProvider: "google",
      inviteCode: form.invite,
      registerLanguage: currentLanguage(),
    });
    // This host opens the site in the browser and hands no session back.
    if (!session || !session.authToken) throw JSON.stringify({ code: "auth.callbackTimeout" });
    await onSignedIn(session, { method: "google", hasInviteCode });
  } catch (error) {
    const message = errorText(error);
    track("desktop.login_failed", { method: "google", hasInviteCode, errorMessage: message });
    showBanner({ kind: "error", title: i18n.t("banner.loginFailed"), text: message });
  } finally {
    patch({ submitting: false });
  }
}

/** Reads the clipboard once per showing of an empty form; the host may refuse it. */
export async function pickUpInvite(): Promise<void> {
  const form = loginStore.get();
  if (form.invitePickupTried || form.invite !== "") return;
  patch({ invitePickupTried: true });
  try {
    const text = await rawInvoke("plugin:clipboard-manager|read_text");
    const code = typeof text === "string" ? findInviteCode(text) : null;
    if (code && loginStore.get().invite === "") patch({ invite: code, inviteAutoFilled: true });
  } catch {
    // no clipboard access: nothing is filled
  }
}
