// Number formatting of money amounts in the interface language.

/** "$1,234.50" for USD/CNY, "EUR 1.234,50" style for other currencies, "--" without a balance. */
export function formatAmount(
  balance: number | null | undefined,
  currency: string | null | undefined,
  language: string,
): string {
  if (typeof balance !== "number" || !Number.isFinite(balance)) return "--";
  const amount = new Intl.NumberFormat(language, {
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
  }).format(balance);
  const code = currency ?? "";
  const prefix = code === "USD" || code === "CNY" ? "$" : `${code} `;
  return prefix + amount;
}

function formatTime(at: number, language: string, dated: boolean): string {
  const time = { hour: "2-digit", minute: "2-digit" } as const;
  return new Intl.DateTimeFormat(language, dated ? { month: "short", day: "numeric", ...time } : time).format(at);
}

function sameDay(at: number, now: number): boolean {
  return new Date(at).toDateString() === new Date(now).toDateString();
}

/** When remembered figures were the service's: the time alone on the same day. */
export function rememberedTime(at: number, language: string, now = Date.now()): string {
  return formatTime(at, language, !sameDay(at, now));
}

/** Remembered figures as texts in one language, made when they are remembered: building the
 * engine's number and date formatters is the slowest step of the next start's first frame. */
export interface FigureTexts {
  language: string;
  amount: string;
  /** The time of the figures, alone and with its date. */
  time: string;
  dated: string;
}

export function figureTexts(balance: { balance: number; currency: string } | null, at: number, language: string): FigureTexts {
  return {
    language,
    amount: formatAmount(balance?.balance, balance?.currency, language),
    time: formatTime(at, language, false),
    dated: formatTime(at, language, true),
  };
}

/** Remembered figures as shown: from their texts when those were made in `language`. */
export function rememberedFigures(
  balance: { balance: number; currency: string } | null | undefined,
  at: number,
  texts: FigureTexts | null | undefined,
  language: string,
  now = Date.now(),
): { amount: string; time: string } {
  if (texts?.language === language) return { amount: texts.amount, time: sameDay(at, now) ? texts.time : texts.dated };
  return { amount: formatAmount(balance?.balance, balance?.currency, language), time: rememberedTime(at, language, now) };
}
