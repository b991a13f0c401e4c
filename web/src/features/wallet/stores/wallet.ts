// Account data behind the balance row: balance, free quota and the discount summary.
// One load counter is shared by every balance load, so an older answer never
// overwrites a newer one, and sign-out outdates everything in flight.
import { i18n } from "../../../i18n";
import { persistSession } from "../../../lib/account";
import { AuthSessionExpiredError, invokeChecked } from "../../../lib/invoke";
import type { FreeQuota, WalletBalance } from "../../../lib/commands";
import { accountOptions, hasCredentials, mergeProfile, type LoginSession } from "../../../lib/loginSession";
import { siteUrl } from "../../../lib/settings";
import { onSignOut, setScreen, setSession, shellStore, showToast } from "../../../lib/shell";
import { createStore } from "../../../lib/store";
import { track } from "../../../lib/track";
import type { ModelDiscountSummary } from "../../../lib/discount";
import { errorText } from "../../../lib/errorText";
import { figureTexts, type FigureTexts } from "../../../lib/format";
import { invoke } from "../../../lib/invoke";
import { startState } from "../../../lib/startState";

export interface WalletState {
  balance: WalletBalance | null;
  quota: FreeQuota | null;
  discounts: ModelDiscountSummary | null;
  refreshing: boolean;
  /** When the figures shown were the service's, while they are the ones remembered from the
   * last session (shown dated until the service answers); null once it has. */
  rememberedAt: number | null;
  /** The remembered figures as texts, made when they were remembered. */
  rememberedTexts: FigureTexts | null;
}

export const FREE_MODEL_ID = "gpt-5.4-mini";
export const REFRESH_SPIN_MS = 600;

const remembered = startState()?.wallet ?? null;

export const walletStore = createStore<WalletState>({
  balance: remembered?.balance ?? null,
  quota: null,
  discounts: remembered?.discounts ?? null,
  refreshing: false,
  rememberedAt: remembered?.at ?? null,
  rememberedTexts: remembered?.texts ?? null,
});

function patch(part: Partial<WalletState>): void {
  walletStore.set((state) => ({ ...state, ...part }));
}

let loadCounter = 0;
let discountSeq = 0;

function options(session: LoginSession, extra: Record<string, unknown> = {}) {
  return accountOptions(session, siteUrl(), extra);
}

export function clearWallet(): void {
  loadCounter++;
  discountSeq++;
  patch({ balance: null, quota: null, discounts: null, rememberedAt: null, rememberedTexts: null });
}

onSignOut(() => clearWallet());

/** Balance cleared at sign-in and restore; the account load fills it. A balance remembered
 * from the last session stays, dated, until then. */
export function clearBalance(): void {
  loadCounter++;
  if (walletStore.get().rememberedAt === null) patch({ balance: null });
}

/** What the service answered, for the next start's first frame (sealed by the host). */
function rememberWallet(): void {
  const { balance, discounts, rememberedAt } = walletStore.get();
  // A balance still shown from the last session is not the service's answer.
  if (rememberedAt !== null) return;
  const figures = balance ? { balance: balance.balance, currency: balance.currency } : null;
  const at = Date.now();
  const wallet = { balance: figures, discounts, at, texts: figureTexts(figures, at, i18n.language) };
  invoke("remember_start_state", { wallet }).catch(() => undefined);
}

function answeredBalance(balance: WalletBalance): void {
  patch({ balance, rememberedAt: null });
  rememberWallet();
}

/** Balance, profile and free quota together, after sign-in or a restored session. */
export async function loadAccount(): Promise<void> {
  const session = shellStore.get().session;
  if (!hasCredentials(session)) return;
  const seq = ++loadCounter;
  const [balance, profile, quota] = await Promise.allSettled([
    invokeChecked("get_wallet_balance", options(session)),
    invokeChecked("get_user_profile", options(session)),
    invokeChecked("get_free_request_quota", options(session, { productId: FREE_MODEL_ID })),
  ]);
  if (seq !== loadCounter) return;
  // A session expiry has already been raised by the wrapper; the shell signs out.
  if ([balance, profile, quota].some((r) => r.status === "rejected" && r.reason instanceof AuthSessionExpiredError)) {
    return;
  }
  patch({ quota: quota.status === "fulfilled" ? quota.value : null });
  if (balance.status === "fulfilled" && balance.value) answeredBalance(balance.value);
  if (profile.status === "fulfilled" && profile.value) {
    const current = shellStore.get().session;
    // Merge only into the session the load was made for.
    if (current && current.apiKey === session.apiKey) {
      const merged = mergeProfile(current, profile.value);
      setSession(merged);
      void persistSession(merged);
    }
  }
}

/** The refresh button: spinner for at least 600 ms after the answer, and a toast. */
export async function refreshBalance(): Promise<void> {
  if (walletStore.get().refreshing) return;
  const session = shellStore.get().session;
  if (!hasCredentials(session)) {
    track("desktop.wallet_refresh_blocked", { reason: "not_logged_in" });
    setScreen("login");
    return;
  }
  patch({ refreshing: true });
  const seq = ++loadCounter;
  track("desktop.wallet_refresh_started");
  try {
    const balance = await invokeChecked("get_wallet_balance", options(session));
    if (seq === loadCounter) {
      answeredBalance(balance);
      track("desktop.wallet_refresh_succeeded", { currency: balance?.currency, balance: balance?.balance });
      void reloadQuota(session);
      showToast(i18n.t("toast.balanceUpdated"));
    }
  } catch (error) {
    if (!(error instanceof AuthSessionExpiredError)) {
      track("desktop.wallet_refresh_failed", { errorMessage: errorText(error) });
      showToast(i18n.t("toast.balanceRefreshFailed"));
    }
  } finally {
    setTimeout(() => patch({ refreshing: false }), REFRESH_SPIN_MS);
  }
}

async function reloadQuota(session: LoginSession): Promise<void> {
  try {
    const quota = await invokeChecked("get_free_request_quota", options(session, { productId: FREE_MODEL_ID }));
    patch({ quota });
  } catch {
    patch({ quota: null });
  }
}

let returnRefreshRunning = false;

/** Back to the window: one silent balance reload. */
export async function refreshOnReturn(): Promise<void> {
  const session = shellStore.get().session;
  if (returnRefreshRunning || !hasCredentials(session)) return;
  returnRefreshRunning = true;
  const seq = ++loadCounter;
  try {
    const balance = await invokeChecked("get_wallet_balance", options(session));
    if (seq === loadCounter && balance) answeredBalance(balance);
  } catch {
    // silent; a session expiry is handled by the shell
  } finally {
    returnRefreshRunning = false;
  }
}

/** Whenever the session's credentials change while a session is present. */
export async function loadDiscounts(): Promise<void> {
  const session = shellStore.get().session;
  if (!hasCredentials(session)) return;
  const seq = ++discountSeq;
  try {
    const discounts = await invokeChecked("get_model_discounts", options(session));
    if (seq === discountSeq) {
      patch({ discounts });
      rememberWallet();
    }
  } catch {
    // Figures remembered from the last session stay, dated, until the service answers.
    if (seq === discountSeq && walletStore.get().rememberedAt === null) patch({ discounts: null });
  }
}
