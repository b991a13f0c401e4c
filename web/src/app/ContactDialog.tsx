import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../components/Dialog";
import { openExternalUrl } from "../lib/externalPage";
import { siteLink, siteUrl } from "../lib/settings";
import { closeContact } from "../lib/shell";

const LOCAL_QR = "./brand/support-qr.png";

export function ContactDialog() {
  const { t, i18n } = useTranslation();
  const english = i18n.language.startsWith("en");
  // The site serves the current QR code; the copy shipped with the app stands in when it cannot.
  const [qrSource, setQrSource] = useState(() => siteLink("/brand/support-qr.png"));
  return (
    <Dialog title={t(english ? "account.contactSupport" : "contact.title")} onClose={closeContact} className="contactDialog">
      {english ? (
        <div className="community">
          <div className="community__badge" aria-hidden="true">
            D
          </div>
          <div className="community__text">
            <strong>{t("contact.discordName")}</strong>
            <span>{t("contact.discordLead")}</span>
          </div>
          <button
            type="button"
            className="button button--primary button--small"
            onClick={() => void openExternalUrl(siteUrl(), "discord")}
          >
            {t("contact.joinDiscord")}
          </button>
        </div>
      ) : (
        <div className="qrPanel">
          <p>{t("contact.qrLead")}</p>
          <img
            className="qrPanel__image"
            src={qrSource}
            alt={t("contact.qrAlt")}
            width={180}
            height={180}
            onError={() => setQrSource((current) => (current === LOCAL_QR ? current : LOCAL_QR))}
          />
        </div>
      )}
      <DialogActions className="dialog__footer" actions={[{ label: t("common.close"), kind: "secondary", onClick: closeContact }]} />
    </Dialog>
  );
}
