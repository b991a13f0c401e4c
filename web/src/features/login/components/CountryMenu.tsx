import { Fragment, useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDownIcon } from "../../../components/icons";
import { currentLanguage } from "../../../i18n";
import { useStore } from "../../../lib/store";
import { countryMenu, type MenuItem } from "../countries";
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
    const close = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setCountryMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setCountryMenuOpen(false);
    window.addEventListener("pointerdown", close);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const { pinned, others } = countryMenu(form.countries, form.selectedKey, language);
  const item = (entry: MenuItem) => (
    <button
      key={entry.key}
      type="button"
      role="menuitemradio"
      aria-checked={entry.key === form.selectedKey}
      className="menuItem"
      onClick={() => pickCountry(entry.entry)}
    >
      <span className="menuItem__label">
        {entry.label} (+{entry.entry.code})
      </span>
      <span className="menuItem__check" aria-hidden="true">
        {entry.key === form.selectedKey ? "✓" : ""}
      </span>
    </button>
  );

  return (
    <div className="countryMenu" ref={root}>
      <button
        type="button"
        className="countryMenu__button"
        aria-label={t("login.countryCodeLabel")}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setCountryMenuOpen(!open)}
      >
        +{selectedDial(form)}
        <ChevronDownIcon size={14} />
      </button>
      {open ? (
        <div className="popover countryMenu__list" role="menu" ref={list} onKeyDown={moveFocus}>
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

/** Arrow keys move between the menu's items. */
function moveFocus(event: ReactKeyboardEvent<HTMLDivElement>) {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  event.preventDefault();
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>("[role='menuitemradio']")];
  const index = items.indexOf(document.activeElement as HTMLElement);
  const next = event.key === "ArrowDown" ? Math.min(items.length - 1, index + 1) : Math.max(0, index - 1);
  items[next]?.focus();
}
