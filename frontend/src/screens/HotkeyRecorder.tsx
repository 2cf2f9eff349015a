import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type BindingResponse, type CommandResult, type HotkeyBinding } from "../bindings/commands";
import { logger } from "../lib/logger";
import { Button } from "../components/controls";
import {
  bindingKeyFromCode,
  formatBinding,
  heldModifiers,
  modifierDisplayName,
  type Modifier,
} from "./hotkeyKeys";

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

async function quietly(call: () => Promise<unknown>, what: string) {
  try {
    await call();
  } catch (e) {
    logger.warn(`${what}:`, e);
  }
}

/**
 * Shows one global hotkey and records a new one. While it captures, the core suspends that
 * hotkey, so pressing the old combination does not start a recording.
 */
export function HotkeyRecorder(props: {
  id: "toggle" | "ptt";
  binding: HotkeyBinding;
  onBindingChange: (binding: HotkeyBinding) => void;
  onError: (error: string | null) => void;
}) {
  const { t } = useTranslation();
  const { id } = props;
  const [capturing, setCapturing] = useState(false);
  const [held, setHeld] = useState<Modifier[]>([]);
  const [captured, setCaptured] = useState<string | null>(null);
  const pressed = useRef(new Set<string>());
  const outer = useRef<HTMLDivElement>(null);
  // The window listeners read the latest values through these.
  const live = useRef({ held, captured, capturing, props });
  live.current = { held, captured, capturing, props };

  const clear = () => {
    setCapturing(false);
    setHeld([]);
    setCaptured(null);
    pressed.current.clear();
    live.current.capturing = false;
  };

  const resume = () => quietly(() => commands.resumeHotkeyBinding(id), "Hotkey resume failed");

  const cancel = () => {
    clear();
    void resume();
  };

  // A refused or failed change leaves the old binding in force; say so instead of staying silent.
  const report = (r: CommandResult<BindingResponse>): boolean => {
    const { onBindingChange, onError } = live.current.props;
    if (r.status === "ok" && r.data.success && r.data.binding) {
      onBindingChange(r.data.binding);
      onError(null);
      return true;
    }
    onError(r.status === "error" ? r.error : r.data.error || t("audio.hotkeyError"));
    return false;
  };

  const complete = async (key: string, modifiers: Modifier[]) => {
    clear();
    try {
      if (!report(await commands.changeHotkeyBinding(id, key, modifiers))) await resume();
    } catch (e) {
      logger.error("Hotkey change failed:", e);
      live.current.props.onError(t("audio.hotkeyError"));
      await resume();
    }
  };

  const start = async () => {
    props.onError(null);
    await quietly(() => commands.suspendHotkeyBinding(id), "Hotkey suspend failed");
    pressed.current.clear();
    setHeld([]);
    setCaptured(null);
    setCapturing(true);
  };

  const reset = async () => {
    props.onError(null);
    try {
      report(await commands.resetHotkeyBinding(id));
    } catch (e) {
      logger.error("Hotkey reset failed:", e);
      live.current.props.onError(t("audio.hotkeyError"));
    }
  };

  useEffect(() => {
    if (!capturing) return;
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") {
        cancel();
        return;
      }
      pressed.current.add(e.code);
      const mods = heldModifiers(e);
      live.current.held = mods;
      setHeld(mods);
      if (!MODIFIER_KEYS.has(e.key)) {
        const name = bindingKeyFromCode(e.code);
        if (name) {
          live.current.captured = name;
          setCaptured(name);
        }
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      pressed.current.delete(e.code);
      const { captured: key, held: mods } = live.current;
      if (pressed.current.size === 0 && key && mods.length > 0) void complete(key, mods);
    };
    const onMouseDown = (e: MouseEvent) => {
      if (!outer.current?.contains(e.target as Node)) cancel();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("mousedown", onMouseDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("mousedown", onMouseDown, true);
    };
    // The handlers read everything else through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [capturing]);

  // Leaving the screen mid-capture must not leave the hotkey suspended.
  useEffect(
    () => () => {
      if (live.current.capturing) void resume();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  let label: string;
  if (!capturing) label = formatBinding(props.binding);
  else if (captured) label = formatBinding({ key: captured, modifiers: held });
  else if (held.length > 0) label = `${held.map(modifierDisplayName).join(" + ")} + ...`;
  else label = t("audio.pressKey");

  return (
    <div ref={outer} className="flex w-full items-center gap-2" data-testid={`hotkey-${id}`}>
      <button
        type="button"
        data-testid={`hotkey-${id}-button`}
        data-capturing={capturing || undefined}
        onClick={capturing ? undefined : () => void start()}
        className={`flex h-9 min-w-0 flex-1 items-center justify-center gap-2 rounded-[4px] border px-3 text-[14px] font-medium transition-colors ${
          capturing
            ? "animate-[recorderPulse_1.5s_ease-in-out_infinite] border-primary bg-primary/8 text-primary"
            : "border-border bg-bg-input text-text-primary hover:border-primary/40"
        }`}
      >
        {capturing && <span className="h-2 w-2 shrink-0 animate-pulse rounded-full bg-primary" />}
        <span className="truncate">{label}</span>
      </button>
      <Button onClick={() => void reset()} className="shrink-0 text-[13px]">
        {t("audio.resetHotkey")}
      </Button>
    </div>
  );
}
