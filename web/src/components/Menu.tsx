// The pieces every popup menu is made of: the button that opens it, its items and choices,
// arrow-key movement, and closing it from outside.
import { useEffect, useRef, type ComponentType, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";

/** The button that opens a menu and says whether it is open. */
export function MenuButton({
  open,
  onToggle,
  className,
  label,
  disabled,
  children,
}: {
  open: boolean;
  onToggle: () => void;
  className: string;
  /** The accessible name, when the content does not say it. */
  label?: string;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={className}
      aria-label={label}
      aria-haspopup="menu"
      aria-expanded={open}
      disabled={disabled}
      onClick={onToggle}
    >
      {children}
    </button>
  );
}

/** An action of a menu, with its icon. */
export function MenuItem({
  icon: Icon,
  label,
  onClick,
  danger = false,
}: {
  icon: ComponentType<{ size?: number }>;
  label: string;
  onClick: () => void;
  danger?: boolean;
}) {
  return (
    <button type="button" role="menuitem" className={danger ? "menuItem menuItem--danger" : "menuItem"} onClick={onClick}>
      <Icon size={15} /> <span className="menuItem__label">{label}</span>
    </button>
  );
}

/** One of a menu's exclusive choices, with a check mark on the current one. */
export function MenuChoice({
  label,
  hint,
  checked,
  onChoose,
}: {
  label: ReactNode;
  hint?: string;
  checked: boolean;
  onChoose: () => void;
}) {
  return (
    <button type="button" role="menuitemradio" aria-checked={checked} className="menuItem" onClick={onChoose}>
      <span className="menuItem__label">{label}</span>
      {hint ? <span className="menuItem__hint">{hint}</span> : null}
      <span className="menuItem__check" aria-hidden="true">
        {checked ? "✓" : ""}
      </span>
    </button>
  );
}

/** Arrow keys move between the items `selector` finds; at the ends they wrap or stop. */
export function moveFocus(event: ReactKeyboardEvent<HTMLElement>, selector: string, wrap: boolean): void {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  event.preventDefault();
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>(selector)];
  const index = items.indexOf(document.activeElement as HTMLElement);
  const down = event.key === "ArrowDown";
  const next = wrap
    ? (index + (down ? 1 : -1) + items.length) % items.length
    : down
      ? Math.min(items.length - 1, index + 1)
      : Math.max(0, index - 1);
  items[next]?.focus();
}

/**
 * While `active`, a press outside the element `region` gives (and Escape, unless `escape` is
 * false) calls `close`.
 */
export function useDismiss(
  region: () => HTMLElement | null | undefined,
  active: boolean,
  close: () => void,
  { escape = true }: { escape?: boolean } = {},
): void {
  const latest = useRef({ region, close });
  latest.current = { region, close };
  useEffect(() => {
    if (!active) return;
    const onPointer = (event: PointerEvent) => {
      if (!latest.current.region()?.contains(event.target as Node)) latest.current.close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") latest.current.close();
    };
    window.addEventListener("pointerdown", onPointer);
    if (escape) window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onPointer);
      if (escape) window.removeEventListener("keydown", onKey);
    };
  }, [active, escape]);
}
