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

/** When remembered figures were the service's: the time alone on the same day. */
export function rememberedTime(at: number, language: string, now = Date.now()): string {
  const sameDay = new Date(at).toDateString() === new Date(now).toDateString();
  const time = { hour: "2-digit", minute: "2-digit" } as const;
  return new Intl.DateTimeFormat(language, sameDay ? time : { month: "short", day: "numeric", ...time }).format(at);
}
