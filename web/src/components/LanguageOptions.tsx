// The two language choices as menu items, with a check mark on the current one. Used by the
// user menu and the login screen's language menu.
import { useTranslation } from "react-i18next";
import { LANGUAGES, type Language } from "../i18n";

export const LANGUAGE_NAME_KEYS: Record<Language, string> = {
  "zh-CN": "common.chinese",
  "en-US": "common.english",
};

export function LanguageOptions({
  current,
  onChoose,
  showCode = false,
}: {
  current: Language;
  onChoose: (language: Language) => void;
  showCode?: boolean;
}) {
  const { t } = useTranslation();
  return (
    <>
      {LANGUAGES.map((code) => (
        <button
          key={code}
          type="button"
          role="menuitemradio"
          aria-checked={code === current}
          className="menuItem"
          onClick={() => onChoose(code)}
        >
          <span className="menuItem__label">{t(LANGUAGE_NAME_KEYS[code])}</span>
          {showCode ? <span className="menuItem__hint">{code}</span> : null}
          <span className="menuItem__check" aria-hidden="true">
            {code === current ? "✓" : ""}
          </span>
        </button>
      ))}
    </>
  );
}
