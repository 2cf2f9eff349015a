import { useEffect, useState } from "react";
import { commands, type RecordingState } from "../bindings/commands";
import { listen } from "../bridge";
import { logger } from "../lib/logger";

/**
 * Follows the core's recording state by event and by a 500 ms poll (events can be missed while
 * the page loads). Returns the stop function; nothing reaches `onChange` after it.
 */
export function watchRecordingState(onChange: (state: RecordingState) => void): () => void {
  let stopped = false;
  let last: RecordingState = "idle";
  const take = (s: RecordingState) => {
    last = s;
    onChange(s);
  };
  const pending = listen("recording-state-changed", (e) => {
    if (!stopped) take(e.payload);
  });
  pending.catch((e) => logger.warn("Failed to listen to recording state:", e));
  const poll = setInterval(() => {
    commands.getRecordingState().then(
      (r) => {
        if (!stopped && r.status === "ok" && r.data !== last) take(r.data);
      },
      (e) => {
        if (!stopped) logger.warn("Failed to poll recording state:", e);
      },
    );
  }, 500);
  commands.getRecordingState().then(
    (r) => {
      if (!stopped && r.status === "ok") take(r.data);
    },
    (e) => {
      if (!stopped) logger.warn("Failed to get initial recording state:", e);
    },
  );
  return () => {
    stopped = true;
    clearInterval(poll);
    pending.then((unlisten) => unlisten()).catch(() => {});
  };
}

/** Raw RMS → 0..1, so that ordinary speech fills most of the meter. */
export function mapLevel(raw: unknown): number {
  const v = typeof raw === "number" && Number.isFinite(raw) ? Math.max(0, raw) : 0;
  return Math.sqrt(Math.min(1, 20 * v));
}

/**
 * Smoothed input level from `audio-level` events; decays to 0 when the events stop
 * (150 ms without one, then ×0.7 every 40 ms).
 */
export function watchAudioLevel(onChange: (level: number) => void): () => void {
  let stopped = false;
  let smoothed = 0;
  let lastEvent = 0;
  const pending = listen("audio-level", (e) => {
    if (stopped) return;
    smoothed = 0.2 * smoothed + 0.8 * mapLevel(e.payload);
    lastEvent = Date.now();
    onChange(smoothed);
  });
  pending.catch((e) => logger.warn("Failed to listen to audio level:", e));
  const decay = setInterval(() => {
    if (Date.now() - lastEvent > 150 && smoothed > 0.01) {
      smoothed *= 0.7;
      onChange(smoothed);
    } else if (smoothed <= 0.01 && smoothed > 0) {
      smoothed = 0;
      onChange(0);
    }
  }, 40);
  return () => {
    stopped = true;
    clearInterval(decay);
    pending.then((unlisten) => unlisten()).catch(() => {});
  };
}

export function useRecordingState(): RecordingState {
  const [state, setState] = useState<RecordingState>("idle");
  useEffect(() => watchRecordingState(setState), []);
  return state;
}

export function useAudioLevel(): number {
  const [level, setLevel] = useState(0);
  useEffect(() => watchAudioLevel(setLevel), []);
  return level;
}
