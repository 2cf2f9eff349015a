import { describe, expect, it } from "vitest";
import { compactShift, displayRangeForPreset, formatElapsed, isPhaseInRange } from "./display";

const phases = ["idle", "recording", "processing", "result"];

function shownPhases(preset: string, from = "idle", to = "result"): string[] {
  const r = displayRangeForPreset(preset, from, to);
  return r ? phases.filter((p) => isPhaseInRange(p, r.from, r.to)) : [];
}

describe("widget display range", () => {
  it.each([
    ["always", "idle", "result", phases],
    ["recording_only", "idle", "result", ["recording"]],
    ["hidden", "idle", "result", []],
    ["custom", "recording", "processing", ["recording", "processing"]],
    ["custom", "processing", "recording", []],
    ["custom", "bogus", "bogus", phases],
    ["something-else", "processing", "processing", phases],
  ])("preset %s (%s..%s)", (preset, from, to, shown) => {
    expect(shownPhases(preset, from, to)).toEqual(shown);
  });

  it("counts an unknown phase as outside every range", () => {
    expect(isPhaseInRange("bogus", "idle", "result")).toBe(false);
  });
});

describe("formatElapsed", () => {
  it.each([
    [0, "0:00"],
    [7, "0:07"],
    [65, "1:05"],
    [360, "6:00"],
    [3671, "61:11"],
  ])("%i s → %s", (s, text) => expect(formatElapsed(s)).toBe(text));
});

describe("compactShift", () => {
  it.each([
    [1, 50, 11],
    [2, 100, 22],
    [1.25, 63, 14], // 62.5 and 13.75 round half up
    [1.5, 75, 17], // 16.5 rounds up
  ])("scale %s", (s, dx, dy) => expect(compactShift(s)).toEqual({ dx, dy }));
});
