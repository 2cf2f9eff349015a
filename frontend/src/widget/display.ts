// Which phases show the widget, and small formatting helpers of the bar.

export type WidgetBarState = "idle" | "recording" | "processing" | "complete" | "error";
export type WidgetPhase = "idle" | "recording" | "processing" | "result";

export const PHASES: readonly WidgetPhase[] = ["idle", "recording", "processing", "result"];

/** Position of a phase in PHASES; -1 for an unknown text. */
export const phaseOrder = (phase: string) => PHASES.indexOf(phase as WidgetPhase);

export interface DisplayRange {
  from: string;
  to: string;
}

export function toDisplayPhase(state: WidgetBarState): WidgetPhase {
  return state === "complete" || state === "error" ? "result" : state;
}

export function displayRangeForPreset(preset: string, from: string, to: string): DisplayRange | null {
  switch (preset) {
    case "recording_only":
      return { from: "recording", to: "recording" };
    case "hidden":
      return null;
    case "custom":
      return { from, to };
    default:
      return { from: "idle", to: "result" };
  }
}

export function isPhaseInRange(phase: string, from: string, to: string): boolean {
  const p = phaseOrder(phase);
  const f = phaseOrder(from) < 0 ? 0 : phaseOrder(from);
  const t = phaseOrder(to) < 0 ? 3 : phaseOrder(to);
  return p >= f && p <= t;
}

/** Seconds as m:ss (0:07, 1:05, 6:00). */
export function formatElapsed(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  return `${m}:${String(s).padStart(2, "0")}`;
}

/** Half the size difference between the full and the compact window, in physical pixels. */
export function compactShift(scale: number): { dx: number; dy: number } {
  return { dx: Math.floor(50 * scale + 0.5), dy: Math.floor(11 * scale + 0.5) };
}
