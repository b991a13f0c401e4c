import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronRightIcon, GiftIcon, GlobeIcon, HeadsetIcon, InfoIcon, LayoutIcon, LogoutIcon, TerminalIcon } from "../components/icons";
import { LANGUAGE_NAME_KEYS, LanguageOptions } from "../components/LanguageOptions";
import { MenuItem, moveFocus, useDismiss } from "../components/Menu";
import { changeLanguage, currentLanguage, type Language } from "../i18n";
import { logOut } from "../lib/account";
import { openSitePage } from "../lib/externalPage";
import { invoke } from "../lib/invoke";
import { identityText } from "../lib/loginSession";
import { openContact, setAboutOpen, setMenuOpen, shellStore, useShell } from "../lib/shell";
import { openInvite } from "./invite";

const ROLE_KEYS: Record<string, string> = { admin: "roles.admin", member: "roles.member", finance: "roles.finance" };
export const PERSONAL_ORG = { id: "personal", name: "Larkspan", role: "admin" };

export function UserMenu({ onInviteEngaged }: { onInviteEngaged: () => void }) {
  const { t, i18n } = useTranslation();
  const session = useShell((state) => state.session);
  const debugConsole = useShell((state) => state.debugConsole);
  const [copied, setCopied] = useState(false);
  const [languageOpen, setLanguageOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const language = currentLanguage();
  const identity = identityText(session) ?? t("accountExtra.loggedIn");
  const orgName = session?.organizationName || PERSONAL_ORG.name;
  const role = t(ROLE_KEYS[session?.role ?? PERSONAL_ORG.role] ?? "roles.admin");
  const showInvite = !i18n.language.startsWith("en");

  useEffect(() => {
    root.current?.querySelector<HTMLElement>("[role='menuitem']")?.focus();
  }, []);
  // The anchor holds the avatar button too, so that pressing it toggles rather than reopens.
  useDismiss(() => root.current?.parentElement, true, () => setMenuOpen(false));

  const copyAccount = async () => {
    try {
      await navigator.clipboard.writeText(String(shellStore.get().session?.username ?? ""));
    } catch {
      // clipboard unavailable: still confirm, the text is visible
    }
    setCopied(true);
    setTimeout(() => setCopied(false), 1500);
  };

  const close = () => setMenuOpen(false);
  const closeThen = (action: () => void) => () => {
    close();
    action();
  };
  const openDebugConsole = () =>
    invoke("open_debug_console").catch((error) =>
      console.warn("[debug_console] open_failed", { ts: new Date().toISOString(), error: String(error) }),
    );
  const chooseLanguage = (next: Language) => {
    close();
    void changeLanguage(next);
  };

  return (
    <div
      className="popover userMenu"
      role="menu"
      ref={root}
      onKeyDown={(event) => moveFocus(event, "[role='menuitem'], [role='menuitemradio']", true)}
    >
      <button
        type="button"
        role="menuitem"
        className="userMenu__identity"
        aria-label={t("account.copyAccount", { email: identity })}
        title={t("account.copyAccountTitle")}
        onClick={() => void copyAccount()}
      >
        <span className="userMenu__name">{identity}</span>
        <span className="userMenu__org">
          {orgName} <span className="roleBadge">{role}</span>
          <span className="userMenu__copy">{copied ? t("common.copied") : t("common.copy")}</span>
        </span>
      </button>
      <div className="menuSeparator" role="separator" />
      <MenuItem
        icon={LayoutIcon}
        label={t("account.dashboard")}
        onClick={closeThen(() => void openSitePage("/dashboard", "desktop_dashboard", "dashboard"))}
      />
      {showInvite ? (
        <MenuItem icon={GiftIcon} label={t("account.inviteCashback")} onClick={closeThen(() => openInvite(onInviteEngaged))} />
      ) : null}
      <MenuItem icon={InfoIcon} label={t("account.about")} onClick={() => setAboutOpen(true)} />
      <div className="submenuAnchor" onMouseEnter={() => setLanguageOpen(true)} onMouseLeave={() => setLanguageOpen(false)}>
        <button
          type="button"
          role="menuitem"
          className="menuItem"
          aria-haspopup="menu"
          aria-expanded={languageOpen}
          // Hovering has opened it already for a mouse: a click must not close it again.
          onClick={() => setLanguageOpen(true)}
          onKeyDown={(event) => event.key === "ArrowRight" && setLanguageOpen(true)}
        >
          <GlobeIcon size={15} /> <span className="menuItem__label">{t("common.language")}</span>
          <span className="menuItem__hint">{t(LANGUAGE_NAME_KEYS[language])}</span>
          <ChevronRightIcon size={14} />
        </button>
        {languageOpen ? (
          <div className="popover submenu" role="menu">
            <LanguageOptions current={language} onChoose={chooseLanguage} />
          </div>
        ) : null}
      </div>
      <MenuItem icon={HeadsetIcon} label={t("account.contactSupport")} onClick={openContact} />
      {debugConsole ? (
        <MenuItem icon={TerminalIcon} label={t("account.debugPanel")} onClick={closeThen(() => void openDebugConsole())} />
      ) : null}
      <div className="menuSeparator" role="separator" />
      <MenuItem icon={LogoutIcon} label={t("account.logout")} onClick={() => void logOut()} danger />
    </div>
  );
}
