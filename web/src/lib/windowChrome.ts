// Window behaviour of a desktop app inside a web page: no browser shortcuts, no
// context menu outside editable fields, and drag regions that move the window.
import type { MouseEvent as ReactMouseEvent } from "react";
import { rawInvoke } from "./invoke";

const BLOCKED_WITH_MODIFIER = new Set(["s", "p", "r", "f", "u", "j", "o"]);

export function isSuppressedKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  if (event.key === "F5" || event.key === "F3") return true;
  return (event.ctrlKey || event.metaKey) && BLOCKED_WITH_MODIFIER.has(event.key.toLowerCase());
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const editable = target.closest("input, textarea, [contenteditable]:not([contenteditable='false'])");
  return editable !== null;
}

let installed = false;

export function installWindowChrome(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("keydown", (event) => {
    if (isSuppressedKey(event)) event.preventDefault();
  });
  window.addEventListener("contextmenu", (event) => {
    if (!isEditable(event.target)) event.preventDefault();
  });
  if (isWindowsBrowser()) document.documentElement.classList.add("is-win");
}

function isWindowsBrowser(): boolean {
  return (navigator.platform ?? "").toLowerCase().includes("win");
}

const INTERACTIVE = "button, a, input, textarea, select, [role='button'], [role='menuitem']";

/** onMouseDown of a drag region: the primary button on a non-interactive spot moves the window. */
export function startWindowDrag(event: ReactMouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (target?.closest?.(INTERACTIVE)) return;
  // The host may refuse window commands; the title bar still moves the window then.
  rawInvoke("plugin:window|start_dragging", { label: "main" }).catch(() => undefined);
}
