import { Fragment, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDownIcon } from "../../../components/icons";
import { MenuButton, MenuChoice, moveFocus, useDismiss } from "../../../components/Menu";
import { currentLanguage } from "../../../i18n";
import { useStore } from "../../../lib/store";
import { countryMenu, type MenuItem as CountryItem } from "../countries";
import { loginStore, pickCountry, selectedDial, setCountryMenuOpen } from "../stores/loginForm";

export function CountryMenu({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation();
  const form = useStore(loginStore);
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const language = currentLanguage();
  const open = form.countryMenuOpen;

  useEffect(() => {
    if (!open) return;
    list.current?.querySelector<HTMLElement>("[aria-checked='true']")?.scrollIntoView({ block: "nearest" });
    list.current?.querySelector<HTMLElement>("[aria-checked='true']")?.focus();
  }, [open]);
  useDismiss(() => root.current, open, () => setCountryMenuOpen(false));

  const { pinned, others } = countryMenu(form.countries, form.selectedKey, language);
  const item = (entry: CountryItem) => (
    <MenuChoice
      key={entry.key}
      label={
        <>
          {entry.label} (+{entry.entry.code})
        </>
      }
      checked={entry.key === form.selectedKey}
      onChoose={() => pickCountry(entry.entry)}
    />
  );

  return (
    <div className="countryMenu" ref={root}>
      <MenuButton
        className="countryMenu__button"
        label={t("login.countryCodeLabel")}
        open={open}
        disabled={disabled}
        onToggle={() => setCountryMenuOpen(!open)}
      >
        +{selectedDial(form)}
        <ChevronDownIcon size={14} />
      </MenuButton>
      {open ? (
        <div
          className="popover countryMenu__list"
          role="menu"
          ref={list}
          onKeyDown={(event) => moveFocus(event, "[role='menuitemradio']", false)}
        >
          {pinned.map(item)}
          {pinned.length > 0 && others.length > 0 ? <div className="menuSeparator" role="separator" /> : null}
          {others.map((entry) => (
            <Fragment key={entry.key}>{item(entry)}</Fragment>
          ))}
        </div>
      ) : null}
    </div>
  );
}
