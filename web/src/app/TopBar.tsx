import { useState } from "react";
import { useTranslation } from "react-i18next";
import { GiftIcon, HeadsetIcon, UserIcon } from "../components/icons";
import { MenuButton } from "../components/Menu";
import { appVersion } from "../lib/settings";
import { openContact, setMenuOpen, useShell } from "../lib/shell";
import { startWindowDrag } from "../lib/windowChrome";
import { inviteEngaged, openInvite } from "./invite";
import { UserMenu } from "./UserMenu";

export function TopBar() {
  const { t, i18n } = useTranslation();
  const menuOpen = useShell((state) => state.menuOpen);
  const [engaged, setEngaged] = useState(inviteEngaged);
  const showInvite = !i18n.language.startsWith("en");

  return (
    <header className="topBar" onMouseDown={startWindowDrag}>
      <div className="topBar__brand">
        <img className="topBar__mark" src="./brand/mark.svg" alt="" width={24} height={24} />
        <span className="wordmark">Larkspan</span>
        <span className="topBar__version">v{appVersion()}</span>
      </div>
      <div className="topBar__actions">
        {showInvite ? (
          <button
            type="button"
            className={`pillButton pillButton--invite ${engaged ? "is-engaged" : ""}`}
            title={t("account.inviteTitle")}
            onClick={() => openInvite(() => setEngaged(true))}
          >
            <GiftIcon size={15} /> {t("account.inviteCashback")}
          </button>
        ) : null}
        <button
          type="button"
          className="pillButton"
          aria-label={t("account.contactSupport")}
          title={t("account.contactSupportTitle")}
          onClick={openContact}
        >
          <HeadsetIcon size={15} /> {t("account.support")}
        </button>
        <div className="userMenuAnchor">
          <MenuButton className="avatarButton" label={t("nav.accountMenu")} open={menuOpen} onToggle={() => setMenuOpen(!menuOpen)}>
            <UserIcon size={17} />
          </MenuButton>
          {menuOpen ? <UserMenu onInviteEngaged={() => setEngaged(true)} /> : null}
        </div>
      </div>
    </header>
  );
}
