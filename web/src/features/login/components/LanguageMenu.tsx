import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { GlobeIcon, ChevronDownIcon } from "../../../components/icons";
import { LANGUAGE_NAME_KEYS, LanguageOptions } from "../../../components/LanguageOptions";
import { MenuButton, useDismiss } from "../../../components/Menu";
import { changeLanguage, currentLanguage, type Language } from "../../../i18n";
import { applyLanguageDefaults } from "../stores/loginForm";

export function LanguageMenu() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const language = currentLanguage();

  useDismiss(() => root.current, open, () => setOpen(false));

  const choose = async (next: Language) => {
    setOpen(false);
    if (next === currentLanguage()) return;
    await changeLanguage(next);
    applyLanguageDefaults(next);
  };

  return (
    <div className="langMenu" ref={root}>
      <MenuButton className="langMenu__button" label={t("common.language")} open={open} onToggle={() => setOpen(!open)}>
        <GlobeIcon size={15} />
        <span>{t(LANGUAGE_NAME_KEYS[language])}</span>
        <ChevronDownIcon size={14} />
      </MenuButton>
      {open ? (
        <div className="popover langMenu__list" role="menu">
          <LanguageOptions current={language} onChoose={(code) => void choose(code)} showCode />
        </div>
      ) : null}
    </div>
  );
}
