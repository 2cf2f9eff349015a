import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { CheckCircle2, Copy, Loader2, AlertCircle } from "lucide-react";
import { commands } from "../bindings/commands";
import { currentWindow } from "../bridge";
import { logger } from "../lib/logger";
import { useEvent } from "../lib/useEvent";
import { LevelMeter } from "./LevelMeter";
import { formatElapsed, type WidgetBarState } from "./display";
import { useAudioLevel, useRecordingState } from "./watchers";

export type WidgetTheme = "light" | "dark";

export const widgetThemes = {
  light: {
    container: "widget-theme-light bg-[#fff]",
    containerCompact: "widget-theme-light bg-[#fff]",
    textPrimary: "rgba(0,0,0,0.95)",
    textSecondary: "#615d59",
    textMuted: "#a39e98",
    textError: "#EF4444",
    copyBtnHover: "hover:bg-[rgba(0,0,0,0.04)]",
    copyIcon: "#615d59",
    dots: "oklch(70.7% .022 261.325)",
  },
  dark: {
    container: "widget-theme-dark bg-[#1e1e1e]",
    containerCompact: "widget-theme-dark bg-[#1e1e1e]",
    textPrimary: "rgba(255,255,255,0.92)",
    textSecondary: "#a39e98",
    textMuted: "#615d59",
    textError: "#EF4444",
    copyBtnHover: "hover:bg-[rgba(255,255,255,0.08)]",
    copyIcon: "#a39e98",
    dots: "oklch(55.1% .027 264.364)",
  },
};

const DRAG_THRESHOLD = 5;
const RESULT_MS = 10_000;

export function WidgetStatusIcon({ state }: { state: WidgetBarState }) {
  switch (state) {
    case "recording":
      return <span data-testid="recording-dot" className="block h-2 w-2 shrink-0 rounded-full bg-[#ef4444]" />;
    case "processing":
      return <Loader2 size={13} className="shrink-0 animate-spin text-[#dd5b00]" />;
    case "complete":
      return <CheckCircle2 size={13} className="shrink-0 text-[#2a9d99]" />;
    case "error":
      return <AlertCircle size={13} className="shrink-0 text-[#ef4444]" />;
    default:
      return null;
  }
}

export function ProcessingDots({ theme }: { theme: WidgetTheme }) {
  return (
    <div className="flex items-center gap-1" data-testid="processing-dots">
      {[0, 0.2, 0.4].map((delay) => (
        <span
          key={delay}
          className="block h-1 w-1 rounded-full"
          style={{
            background: widgetThemes[theme].dots,
            animation: `dotPulse 1.4s ease-in-out ${delay}s infinite`,
          }}
        />
      ))}
    </div>
  );
}

export function WidgetBar({
  compactMode = false,
  theme = "light",
  onStateChange,
}: {
  compactMode?: boolean;
  theme?: WidgetTheme;
  onStateChange?: (state: WidgetBarState) => void;
}) {
  const { t, i18n } = useTranslation();
  const core = useRecordingState();
  const level = useAudioLevel();
  const [bar, setBar] = useState<WidgetBarState>("idle");
  const [elapsed, setElapsed] = useState(0);
  const [resultText, setResultText] = useState("");
  const [errorText, setErrorText] = useState("");
  const [draggingDisplay, setDraggingDisplay] = useState(false);
  const [expanding, setExpanding] = useState(false);
  const [collapsing, setCollapsing] = useState(false);
  const [drawnCompact, setDrawnCompact] = useState(compactMode);

  const resultTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const compactTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const saveTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const dragEndTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const pressPoint = useRef<{ x: number; y: number } | null>(null);
  const dragging = useRef(false);
  const prevCompact = useRef(compactMode);
  const prevCore = useRef(core);
  const barRef = useRef(bar);
  barRef.current = bar;

  const cancelResultTimer = () => clearTimeout(resultTimer.current);
  const startResultTimer = () => {
    cancelResultTimer();
    resultTimer.current = setTimeout(() => {
      setBar("idle");
      setResultText("");
      setErrorText("");
    }, RESULT_MS);
  };

  // Follow the core's recording state. Each new recording counts from 0.
  const [run, setRun] = useState(0);
  useEffect(() => {
    const before = prevCore.current;
    prevCore.current = core;
    if (core === "recording") {
      cancelResultTimer();
      setBar("recording");
      if (before !== "recording") setRun((r) => r + 1);
    } else if (core === "processing") {
      setBar("processing");
    }
  }, [core]);

  // Processing display falls back to idle when the core stays idle without a result.
  useEffect(() => {
    if (core !== "idle" || bar !== "processing") return;
    const timer = setTimeout(() => {
      if (barRef.current === "processing") setBar("idle");
    }, 3000);
    return () => clearTimeout(timer);
  }, [core, bar]);

  // A recording too short to keep goes straight back to idle with no event for the bar. Wait
  // one second (two polls) so that a stale poll answer at the start of a recording is corrected
  // before the bar gives up.
  useEffect(() => {
    if (core !== "idle" || bar !== "recording") return;
    const timer = setTimeout(() => {
      if (barRef.current === "recording") setBar("idle");
    }, 1000);
    return () => clearTimeout(timer);
  }, [core, bar]);

  // Elapsed seconds while recording; the last value stays for the processing display.
  useEffect(() => {
    if (bar !== "recording") return;
    setElapsed(0);
    const ticker = setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => clearInterval(ticker);
  }, [bar, run]);

  useEffect(() => {
    onStateChange?.(bar);
  }, [bar, onStateChange]);

  useEvent("transcription-complete", (text) => {
    setResultText(String(text ?? ""));
    setBar("complete");
    startResultTimer();
  });

  useEvent("transcription-error", (kind) => {
    const key = `widget.error.${kind}`;
    const known = typeof kind === "string" && kind !== "" && i18n.exists(key) && typeof t(key) === "string";
    setErrorText(known ? t(key) : t("widget.error.unknown"));
    setBar("error");
    startResultTimer();
  });

  // Compact switch.
  useEffect(() => {
    const before = prevCompact.current;
    prevCompact.current = compactMode;
    clearTimeout(compactTimer.current);
    if (!before && compactMode) {
      setBar("idle");
      setResultText("");
      setErrorText("");
      cancelResultTimer();
      setExpanding(false);
      setCollapsing(true);
      compactTimer.current = setTimeout(() => {
        setCollapsing(false);
        setDrawnCompact(true);
      }, 220);
    } else if (before && !compactMode) {
      setCollapsing(false);
      setDrawnCompact(false);
      setExpanding(true);
      compactTimer.current = setTimeout(() => setExpanding(false), 350);
    } else {
      setDrawnCompact(compactMode);
    }
  }, [compactMode]);

  // Save the place 500 ms after the last move; a drag ends 200 ms after its last move,
  // since the window manager swallows the release.
  useEffect(() => {
    let active = true;
    const pending = currentWindow.onMoved(() => {
      if (!active) return;
      clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(async () => {
        try {
          const pos = await currentWindow.outerPosition();
          await commands.saveWidgetPosition(pos.x, pos.y);
        } catch (e) {
          logger.warn("Failed to save widget position:", e);
        }
      }, 500);
      if (dragging.current) {
        clearTimeout(dragEndTimer.current);
        dragEndTimer.current = setTimeout(() => {
          pressPoint.current = null;
          dragging.current = false;
          setDraggingDisplay(false);
        }, 200);
      }
    });
    pending.catch((e) => logger.warn("Failed to listen to window moves:", e));
    return () => {
      active = false;
      pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  useEffect(
    () => () => {
      clearTimeout(resultTimer.current);
      clearTimeout(compactTimer.current);
      clearTimeout(saveTimer.current);
      clearTimeout(dragEndTimer.current);
    },
    [],
  );

  const onMouseDown = useCallback((e: MouseEvent) => {
    if (e.button !== 0) return;
    pressPoint.current = { x: e.clientX, y: e.clientY };
    dragging.current = false;
  }, []);

  const onMouseMove = useCallback((e: MouseEvent) => {
    const p = pressPoint.current;
    if (!p || dragging.current) return;
    if (Math.hypot(e.clientX - p.x, e.clientY - p.y) > DRAG_THRESHOLD) {
      dragging.current = true;
      setDraggingDisplay(true);
      currentWindow.startDragging().catch((err) => logger.warn("Failed to start dragging:", err));
    }
  }, []);

  const onMouseUp = useCallback(() => {
    if (!pressPoint.current) return;
    const state = barRef.current;
    if (!dragging.current && (state === "idle" || state === "recording")) {
      commands.toggleRecording().catch(() => {});
    }
    pressPoint.current = null;
    dragging.current = false;
    setDraggingDisplay(false);
  }, []);

  const onContextMenu = useCallback((e: MouseEvent) => {
    e.preventDefault();
    commands.showWidgetContextMenu().catch(() => {});
  }, []);

  const cursor = draggingDisplay ? "grabbing" : bar === "idle" || bar === "recording" ? "pointer" : "grab";
  const colours = widgetThemes[theme];
  const handlers = { onMouseDown, onMouseMove, onMouseUp, onContextMenu };

  if (drawnCompact) {
    return (
      <div
        data-testid="widget-bar"
        data-state={bar}
        data-compact="true"
        className={`h-[6px] w-[100px] rounded-[3px] ${colours.containerCompact}`}
        style={{ cursor }}
        {...handlers}
      />
    );
  }

  const stop = (e: MouseEvent) => e.stopPropagation();
  return (
    <div
      data-testid="widget-bar"
      data-state={bar}
      className={`flex h-[30px] w-[200px] select-none items-center gap-2 rounded-[15px] px-3 text-[11px] ${colours.container} ${
        expanding ? "widget-expand" : ""
      } ${collapsing ? "widget-collapse" : ""}`}
      style={{ cursor }}
      {...handlers}
    >
      {bar === "idle" && (
        <span className="flex-1 text-center font-medium" style={{ color: colours.textMuted }}>
          Orevani
        </span>
      )}
      {(bar === "recording" || bar === "processing") && (
        <>
          <WidgetStatusIcon state={bar} />
          <div className="flex flex-1 justify-center">
            {bar === "recording" ? <LevelMeter level={level} /> : <ProcessingDots theme={theme} />}
          </div>
          <span data-testid="elapsed" className="font-medium tabular-nums" style={{ color: colours.textSecondary }}>
            {formatElapsed(elapsed)}
          </span>
        </>
      )}
      {bar === "complete" && (
        <>
          <WidgetStatusIcon state={bar} />
          <span data-testid="result-text" className="min-w-0 flex-1 truncate" style={{ color: colours.textPrimary }}>
            {resultText}
          </span>
          <button
            type="button"
            data-testid="copy-button"
            aria-label="Copy"
            className={`flex h-6 w-6 shrink-0 items-center justify-center rounded-full ${colours.copyBtnHover}`}
            onMouseDown={stop}
            onMouseUp={stop}
            onClick={(e) => {
              e.stopPropagation();
              Promise.resolve()
                .then(() => navigator.clipboard.writeText(resultText))
                .catch((err) => logger.warn("Failed to copy to clipboard:", err));
            }}
          >
            <Copy size={12} style={{ color: colours.copyIcon }} />
          </button>
        </>
      )}
      {bar === "error" && (
        <>
          <WidgetStatusIcon state={bar} />
          <span data-testid="error-text" className="min-w-0 flex-1 truncate" style={{ color: colours.textError }}>
            {errorText}
          </span>
        </>
      )}
    </div>
  );
}
