import { useState } from "react";
import { useTranslation } from "react-i18next";
import { PlusIcon, RefreshIcon } from "../../../components/icons";
import { discountFigure, NO_DISCOUNT_TEXT } from "../../../lib/discount";
import { openSitePage } from "../../../lib/externalPage";
import { formatAmount, rememberedFigures } from "../../../lib/format";
import { useStore } from "../../../lib/store";
import { track } from "../../../lib/track";
import { refreshBalance, walletStore } from "../stores/wallet";
import { FAMILIES, FamilyLogo, type Family } from "./FamilyLogos";
import "../texts";

function openTopUp() {
  track("billing.buy_modal_requested", { source: "desktop_wallet_card" });
  void openSitePage("/dashboard?buy=1", "desktop_recharge", "dashboard_buy");
}

function openDiscountChart() {
  void openSitePage("/#live-discounts", "desktop_discount_chart", "discount_chart");
}

export function BalanceRow() {
  const { t, i18n } = useTranslation();
  const { balance, discounts, refreshing, rememberedAt, rememberedTexts } = useStore(walletStore);
  // Figures from the last session, until the service answers: their own texts spare the
  // engine's formatters at start.
  const remembered = rememberedAt !== null && balance ? rememberedFigures(balance, rememberedAt, rememberedTexts, i18n.language) : null;
  const [hovered, setHovered] = useState<Family | null>(null);
  const family = FAMILIES.find((entry) => entry.id === (hovered ?? "gpt"))!;
  const figure = discountFigure(discounts?.[family.id]);
  const value = figure ? t("explore.foldValue", { off: figure.off, fold: figure.fold }) : NO_DISCOUNT_TEXT;

  return (
    <section className="balanceRow" aria-label={t("wallet.balance")}>
      <div className="walletCard">
        <div className="walletCard__main">
          <span className="walletCard__label">{t("wallet.balance")}</span>
          <span className="walletCard__amount" data-testid="wallet-amount">
            {remembered ? remembered.amount : formatAmount(balance?.balance, balance?.currency, i18n.language)}
          </span>
          {remembered ? (
            <span className="walletCard__remembered" data-testid="wallet-remembered">
              {t("walletExtra.rememberedAt", { time: remembered.time })}
            </span>
          ) : null}
        </div>
        <button
          type="button"
          className={`roundButton ${refreshing ? "is-spinning" : ""}`}
          aria-label={t("wallet.refreshBalance")}
          title={t("wallet.refreshBalanceTitle")}
          disabled={refreshing}
          onClick={() => void refreshBalance()}
        >
          <RefreshIcon size={16} />
        </button>
        <span className="walletCard__divider" aria-hidden="true" />
        <button type="button" className="button button--primary button--small" onClick={openTopUp}>
          <PlusIcon size={14} /> {t("wallet.recharge")}
        </button>
      </div>

      <div className="discountGroup">
        <button
          type="button"
          className="discountChip"
          title={t("explore.discountTrendTitle")}
          onClick={openDiscountChart}
          data-testid="discount-chip"
        >
          <span className="discountChip__pulse" aria-hidden="true" />
          {t("explore.liveDiscount", { name: family.name, value })}
        </button>
        <div className="familyStrip">
          {FAMILIES.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={`familyLogo ${entry.id === family.id ? "is-active" : ""}`}
              title={t("explore.discountTrendTitle")}
              aria-label={`${entry.name} · ${t("explore.discountTrendTitle")}`}
              onMouseEnter={() => setHovered(entry.id)}
              onMouseLeave={() => setHovered(null)}
              onFocus={() => setHovered(entry.id)}
              onBlur={() => setHovered(null)}
              onClick={openDiscountChart}
            >
              <FamilyLogo family={entry.id} />
            </button>
          ))}
        </div>
      </div>
    </section>
  );
}
