import { useTranslation } from "react-i18next";
import type { Banner as BannerData } from "../lib/shell";
import { CloseIcon, InfoIcon, SuccessIcon, WarningIcon } from "./icons";

const ICONS = { error: WarningIcon, info: InfoIcon, success: SuccessIcon };

export function Banner({ banner, onClose }: { banner: BannerData; onClose?: () => void }) {
  const { t } = useTranslation();
  const Icon = ICONS[banner.kind];
  return (
    <div className={`banner banner--${banner.kind}`} role={banner.kind === "error" ? "alert" : "status"}>
      <Icon className="banner__icon" size={18} />
      <div className="banner__body">
        <div className="banner__title">{banner.title}</div>
        {banner.text ? <div className="banner__text">{banner.text}</div> : null}
        {banner.segments ? (
          <div className="banner__text">
            {banner.segments.map((segment, index) =>
              typeof segment === "string" ? (
                <span key={index}>{segment}</span>
              ) : (
                <button key={index} type="button" className="linkButton" onClick={segment.action}>
                  {segment.label}
                </button>
              ),
            )}
          </div>
        ) : null}
      </div>
      {onClose ? (
        <button type="button" className="iconButton banner__close" aria-label={t("banner.closeHint")} onClick={onClose}>
          <CloseIcon size={14} />
        </button>
      ) : null}
    </div>
  );
}
