import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { commands, DEFAULT_SETTINGS, type Settings } from "../bindings/commands";
import { currentWindow } from "../bridge";
import { logger } from "../lib/logger";
import { useEvent } from "../lib/useEvent";
import { compactShift, displayRangeForPreset, isPhaseInRange, toDisplayPhase, type WidgetBarState } from "./display";
import { WidgetBar, type WidgetTheme } from "./WidgetBar";

type Timer = ReturnType<typeof setTimeout> | undefined;

export async function applyCompactWindow(on: boolean): Promise<void> {
  try {
    const pos = await currentWindow.outerPosition();
    const { dx, dy } = compactShift(await currentWindow.scaleFactor());
    // Keep the bar's centre in place: shrink then move, move then grow.
    if (on) {
      await currentWindow.setSize(100, 8);
      await currentWindow.setPosition(pos.x + dx, pos.y + dy);
    } else {
      await currentWindow.setPosition(pos.x - dx, pos.y - dy);
      await currentWindow.setSize(200, 30);
    }
  } catch (e) {
    logger.warn("Failed to toggle compact mode:", e);
  }
}

const isTheme = (v: unknown): v is WidgetTheme => v === "light" || v === "dark";

export function WidgetWindow() {
  const [ready, setReady] = useState(false);
  const [compactSetting, setCompactSetting] = useState(false);
  const [theme, setTheme] = useState<WidgetTheme>("light");
  const [display, setDisplay] = useState({
    preset: DEFAULT_SETTINGS.widgetDisplayPreset,
    from: DEFAULT_SETTINGS.widgetDisplayFrom,
    to: DEFAULT_SETTINGS.widgetDisplayTo,
  });
  const [busy, setBusy] = useState(false);
  const [entering, setEntering] = useState(false);
  const [exiting, setExiting] = useState(false);

  const lastState = useRef<WidgetBarState>("idle");
  const visibleMark = useRef<"shown" | "hidden" | null>(null);
  const pendingHide = useRef<Timer>(undefined);
  const enterTimer = useRef<Timer>(undefined);
  const pendingShrink = useRef<Timer>(undefined);
  const ignoring = useRef(false);
  const cursorPoll = useRef<ReturnType<typeof setInterval> | undefined>(undefined);

  const range = useMemo(
    () => displayRangeForPreset(display.preset, display.from, display.to),
    [display.preset, display.from, display.to],
  );

  const showWidget = useCallback(() => {
    if (visibleMark.current === "shown") return;
    visibleMark.current = "shown";
    clearTimeout(pendingHide.current);
    setExiting(false);
    commands.setWidgetVisible(true).catch(() => {});
    setEntering(true);
    clearTimeout(enterTimer.current);
    enterTimer.current = setTimeout(() => setEntering(false), 250);
  }, []);

  const hideWidget = useCallback(() => {
    if (visibleMark.current === "hidden") return;
    visibleMark.current = "hidden";
    clearTimeout(enterTimer.current);
    setEntering(false);
    setExiting(true);
    clearTimeout(pendingHide.current);
    pendingHide.current = setTimeout(() => {
      setExiting(false);
      commands.setWidgetVisible(false).catch(() => {});
    }, 200);
  }, []);

  const readDisplay = useCallback(async (all: boolean) => {
    try {
      const r = await commands.getSettings();
      if (r.status !== "ok") return;
      const s: Settings = r.data;
      if (all) {
        setCompactSetting(Boolean(s.widgetCompactMode));
        if (isTheme(s.widgetTheme)) setTheme(s.widgetTheme);
      }
      setDisplay((d) =>
        d.preset === s.widgetDisplayPreset && d.from === s.widgetDisplayFrom && d.to === s.widgetDisplayTo
          ? d
          : { preset: s.widgetDisplayPreset, from: s.widgetDisplayFrom, to: s.widgetDisplayTo },
      );
    } catch (e) {
      logger.warn("Failed to load widget settings:", e);
    }
  }, []);

  // Start: transparent page, stored display settings; decisions wait for them so that a hidden
  // widget does not flash at start.
  useEffect(() => {
    document.documentElement.classList.add("widget-window");
    let alive = true;
    void readDisplay(true).finally(() => {
      if (alive) setReady(true);
    });
    return () => {
      alive = false;
      clearTimeout(pendingHide.current);
      clearTimeout(enterTimer.current);
      clearTimeout(pendingShrink.current);
    };
  }, [readDisplay]);

  useEvent("widget-compact-mode-changed", (v) => setCompactSetting(Boolean(v)));
  useEvent("widget-theme-changed", (v) => {
    if (isTheme(v)) setTheme(v);
  });
  useEvent("widget-display-preset-changed", () => void readDisplay(false));
  // The tray and the widget menu change the preset themselves and announce it this way.
  useEvent("settings-changed", () => void readDisplay(false));

  // A change of preset, from or to.
  useEffect(() => {
    if (!ready) return;
    if (!range) hideWidget();
    else if (isPhaseInRange(toDisplayPhase(lastState.current), range.from, range.to)) showWidget();
    else hideWidget();
  }, [ready, range, showWidget, hideWidget]);

  // The bar's state reports (renewed with the range, so the bar reports again).
  const onStateChange = useCallback(
    (state: WidgetBarState) => {
      lastState.current = state;
      setBusy(state === "recording" || state === "processing");
      if (!ready || !range) return;
      if (isPhaseInRange(toDisplayPhase(state), range.from, range.to)) showWidget();
      else hideWidget();
    },
    [ready, range, showWidget, hideWidget],
  );

  const compact = compactSetting && !busy && range !== null && isPhaseInRange("idle", range.from, range.to);
  const prevCompact = useRef(false);

  useEffect(() => {
    if (compact === prevCompact.current) return;
    prevCompact.current = compact;
    if (compact) {
      clearTimeout(pendingShrink.current);
      pendingShrink.current = setTimeout(() => {
        pendingShrink.current = undefined;
        void applyCompactWindow(true);
      }, 220);
    } else if (pendingShrink.current !== undefined) {
      // Never shrunk: keep size and place.
      clearTimeout(pendingShrink.current);
      pendingShrink.current = undefined;
    } else {
      void applyCompactWindow(false);
    }
  }, [compact]);

  // Click-through while compact, released while the cursor is over the strip.
  useEffect(() => {
    if (!compact) return;
    ignoring.current = true;
    currentWindow.setIgnoreCursorEvents(true).catch((e) => logger.warn("Failed to set cursor events:", e));
    cursorPoll.current = setInterval(async () => {
      try {
        const over = await commands.isCursorOverWidgetBar();
        if (over && ignoring.current) {
          ignoring.current = false;
          await currentWindow.setIgnoreCursorEvents(false);
        } else if (!over && !ignoring.current) {
          ignoring.current = true;
          await currentWindow.setIgnoreCursorEvents(true);
        }
      } catch (e) {
        logger.warn("Failed to poll cursor position:", e);
      }
    }, 50);
    return () => {
      clearInterval(cursorPoll.current);
      cursorPoll.current = undefined;
      ignoring.current = false;
      currentWindow
        .setIgnoreCursorEvents(false)
        .catch((e) => logger.warn("Failed to reset cursor events on cleanup:", e));
    };
  }, [compact]);

  return (
    <div
      data-testid="widget-window"
      className={`flex h-full w-full items-center justify-center overflow-hidden bg-transparent ${
        entering ? "widget-enter" : ""
      } ${exiting ? "widget-exit" : ""}`}
    >
      <WidgetBar compactMode={compact} theme={theme} onStateChange={onStateChange} />
    </div>
  );
}
