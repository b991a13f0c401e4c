// What the host served the page with for a returning user's first frame
// (`window.__LARKSPAN_START__`): the agents' detection, made with the stored session's key, and
// the wallet figures and fast-mode state last shown. It counts only for the session stored
// beside it: the sealed key text it names must be the one in storage.
import type { Detection } from "./agentRecords";
import type { WalletBalance } from "./commands";
import type { FamilyDiscountBlock, ModelDiscountSummary } from "./discount";
import type { FigureTexts } from "./format";
import { SESSION_STORAGE_KEY } from "./loginSession";
import { readStorage } from "./storage";

/** The wallet figures as the page remembers them, with when they were current. */
export interface RememberedWallet {
  balance: WalletBalance | null;
  discounts: ModelDiscountSummary | null;
  /** Unix milliseconds of the service's answer. */
  at: number;
  /** The figures as texts, made when they were remembered. */
  texts?: FigureTexts;
}

/** The fast-mode switch as the service last answered: whether it shows, and the account's tier. */
export interface RememberedFastMode {
  visible: boolean;
  serviceTier: string;
}

export interface StartState {
  detections: Record<string, Detection>;
  wallet: RememberedWallet | null;
  fastMode: RememberedFastMode | null;
}

declare global {
  interface Window {
    __LARKSPAN_START__?: unknown;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const BOOLEAN_FIELDS = [
  "available",
  "cliInstalled",
  "desktopInstalled",
  "configExists",
  "configuredForLarkspan",
  "authExists",
  "keyMatchesCurrentContext",
] as const;
const STRING_FIELDS = ["configuredModel", "configuredScene", "cliVersion", "desktopVersion", "configPath", "platform"] as const;

/** A detection record with only fields of the right type; null when it is none. */
export function readDetection(agentId: string, value: unknown): Detection | null {
  if (!isObject(value)) return null;
  const detection: Detection = { agentId };
  for (const field of BOOLEAN_FIELDS) if (typeof value[field] === "boolean") detection[field] = value[field];
  for (const field of STRING_FIELDS) if (typeof value[field] === "string") detection[field] = value[field];
  if (typeof value.installPath === "string" || value.installPath === null) detection.installPath = value.installPath;
  const strings = (list: unknown) => (Array.isArray(list) ? list.filter((item): item is string => typeof item === "string") : undefined);
  const evidence = strings(value.evidence);
  if (evidence) detection.evidence = evidence;
  const unreadable = strings(value.unreadableFiles);
  if (unreadable && unreadable.length > 0) detection.unreadableFiles = unreadable;
  return detection;
}

function readBalance(value: unknown): WalletBalance | null {
  if (!isObject(value) || typeof value.balance !== "number" || !Number.isFinite(value.balance)) return null;
  if (typeof value.currency !== "string" || !/^[A-Z]{3}$/.test(value.currency)) return null;
  return { balance: value.balance, currency: value.currency };
}

function readBlock(value: unknown): FamilyDiscountBlock | null {
  if (!isObject(value) || typeof value.hasData !== "boolean") return null;
  const pct = value.latestPct;
  if (pct !== null && (typeof pct !== "number" || !Number.isFinite(pct))) return null;
  return { latestPct: pct, hasData: value.hasData, generatedAt: typeof value.generatedAt === "string" ? value.generatedAt : "" };
}

function readDiscounts(value: unknown): ModelDiscountSummary | null {
  if (!isObject(value)) return null;
  const claude = readBlock(value.claude);
  const gpt = readBlock(value.gpt);
  const gemini = readBlock(value.gemini);
  return claude && gpt && gemini ? { claude, gpt, gemini } : null;
}

function readFigureTexts(value: unknown): FigureTexts | null {
  if (!isObject(value)) return null;
  const fields = ["language", "amount", "time", "dated"] as const;
  const short = (field: (typeof fields)[number]) => typeof value[field] === "string" && (value[field] as string).length <= 64;
  if (!fields.every(short)) return null;
  const { language, amount, time, dated } = value as unknown as FigureTexts;
  return { language, amount, time, dated };
}

export function readWallet(value: unknown): RememberedWallet | null {
  if (!isObject(value) || typeof value.at !== "number" || !Number.isFinite(value.at)) return null;
  const balance = readBalance(value.balance);
  const discounts = readDiscounts(value.discounts);
  if (!balance && !discounts) return null;
  const texts = readFigureTexts(value.texts);
  return texts ? { balance, discounts, at: value.at, texts } : { balance, discounts, at: value.at };
}

export function readFastMode(value: unknown): RememberedFastMode | null {
  if (!isObject(value) || typeof value.visible !== "boolean") return null;
  // A tier is a short plain word ("default", "priority").
  if (typeof value.serviceTier !== "string" || !/^[a-z][a-z_-]{0,31}$/.test(value.serviceTier)) return null;
  return { visible: value.visible, serviceTier: value.serviceTier };
}

/** The sealed key text of the stored session, or null. */
export function storedKeySeal(text: string | null): string | null {
  if (!text) return null;
  try {
    const session: unknown = JSON.parse(text);
    return isObject(session) && typeof session.apiKey === "string" && session.apiKey !== "" ? session.apiKey : null;
  } catch {
    return null;
  }
}

/** The start state when it belongs to the stored session; null otherwise. */
export function readStartState(served: unknown, storedSession: string | null): StartState | null {
  if (!isObject(served) || typeof served.apiKeySeal !== "string") return null;
  if (served.apiKeySeal !== storedKeySeal(storedSession)) return null;
  const detections: Record<string, Detection> = {};
  if (isObject(served.detections)) {
    for (const [agentId, value] of Object.entries(served.detections)) {
      const detection = readDetection(agentId, value);
      if (detection) detections[agentId] = detection;
    }
  }
  return { detections, wallet: readWallet(served.wallet), fastMode: readFastMode(served.fastMode) };
}

let read: StartState | null | undefined;

/**
 * The start state served with this page. The interface's stores begin from it when the page
 * starts, and never again: after a sign-out the next account starts from nothing.
 */
export function startState(): StartState | null {
  if (read === undefined) {
    read = typeof window === "undefined" ? null : readStartState(window.__LARKSPAN_START__, readStorage(SESSION_STORAGE_KEY));
  }
  return read;
}
