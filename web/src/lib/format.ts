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
