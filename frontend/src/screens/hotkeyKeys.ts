// Key names of the core's hotkey bindings, as the browser reports keys and as the user reads them.
import type { HotkeyBinding } from "../bindings/commands";

export type Modifier = "Ctrl" | "Shift" | "Alt" | "Meta";

const NAMED_CODES = new Set([
  "Space", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
  "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
  "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote",
  "Comma", "Period", "Slash", "CapsLock",
]);

/** The core's key name for a browser key code, or null for keys a binding cannot use. */
export function bindingKeyFromCode(code: string): string | null {
  if (/^(Control|Shift|Alt|Meta)/.test(code)) return null;
  if (/^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code)) return code;
  if (code === "Enter") return "Return";
  if (/^F([1-9]|1[0-2])$/.test(code)) return code;
  return NAMED_CODES.has(code) ? code : null;
}

const ARROWS: Record<string, string> = { ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→" };

export function keyDisplayName(key: string): string {
  if (key.startsWith("Key")) return key.slice(3);
  if (key.startsWith("Digit")) return key.slice(5);
  if (key === "Return") return "Enter";
  return ARROWS[key] ?? key;
}

function platformString(): string {
  if (typeof navigator === "undefined") return "";
  return `${(navigator as { platform?: string }).platform ?? ""} ${navigator.userAgent}`;
}

/** The Meta key is the Command key on macOS and the Super key on Linux desktops. */
export function modifierDisplayName(modifier: string): string {
  if (modifier !== "Meta") return modifier;
  const platform = platformString();
  if (platform.includes("Mac")) return "⌘";
  if (platform.includes("Linux")) return "Super";
  return "Win";
}

export function formatBinding(binding: HotkeyBinding): string {
  return [...binding.modifiers.map(modifierDisplayName), keyDisplayName(binding.key)].join(" + ");
}

/** The modifiers an event reports as down, in the order the core expects. */
export function heldModifiers(e: { ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean }): Modifier[] {
  const held: Modifier[] = [];
  if (e.ctrlKey) held.push("Ctrl");
  if (e.shiftKey) held.push("Shift");
  if (e.altKey) held.push("Alt");
  if (e.metaKey) held.push("Meta");
  return held;
}
