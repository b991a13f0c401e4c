// The two language choices as menu items, with a check mark on the current one. Used by the
// user menu and the login screen's language menu.
import { useTranslation } from "react-i18next";
import { LANGUAGES, type Language } from "../i18n";
import { MenuChoice } from "./Menu";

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
        <MenuChoice
          key={code}
          label={t(LANGUAGE_NAME_KEYS[code])}
          hint={showCode ? code : undefined}
          checked={code === current}
          onChoose={() => onChoose(code)}
        />
      ))}
    </>
  );
}
