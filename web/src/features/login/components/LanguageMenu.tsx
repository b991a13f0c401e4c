import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { GlobeIcon, ChevronDownIcon } from "../../../components/icons";
import { LANGUAGE_NAME_KEYS, LanguageOptions } from "../../../components/LanguageOptions";
import { changeLanguage, currentLanguage, type Language } from "../../../i18n";
import { applyLanguageDefaults } from "../stores/loginForm";

export function LanguageMenu() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const language = currentLanguage();

  useEffect(() => {
    if (!open) return;
    const close = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    window.addEventListener("pointerdown", close);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const choose = async (next: Language) => {
    setOpen(false);
    if (next === currentLanguage()) return;
    await changeLanguage(next);
    applyLanguageDefaults(next);
  };

  return (
    <div className="langMenu" ref={root}>
      <button
        type="button"
        className="langMenu__button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t("common.language")}
        onClick={() => setOpen(!open)}
      >
        <GlobeIcon size={15} />
        <span>{t(LANGUAGE_NAME_KEYS[language])}</span>
        <ChevronDownIcon size={14} />
      </button>
      {open ? (
        <div className="popover langMenu__list" role="menu">
          <LanguageOptions current={language} onChoose={(code) => void choose(code)} showCode />
        </div>
      ) : null}
    </div>
  );
}
