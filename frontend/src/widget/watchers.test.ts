import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { mapLevel, watchAudioLevel, watchRecordingState } from "./watchers";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge({ label: "widget" });
});
afterEach(() => vi.useRealTimers());

describe("mapLevel", () => {
  it.each([
    [0, 0],
    [0.0125, 0.5],
    [0.05, 1],
    [0.9, 1],
    [null, 0],
    [Number.NaN, 0],
    [-1, 0],
  ])("maps %s to %s", (raw, mapped) => {
    expect(mapLevel(raw)).toBeCloseTo(mapped, 10);
  });
});

describe("watchAudioLevel", () => {
  it("moves 80 % towards each mapped value", async () => {
    const seen: number[] = [];
    const stop = watchAudioLevel((l) => seen.push(l));
    await vi.advanceTimersByTimeAsync(0);
    fake.fire("audio-level", 0.05);
    fake.fire("audio-level", 0.05);
    expect(seen).toEqual([0.8, expect.closeTo(0.96, 10)]);
    stop();
  });

  it("sets a full level to 0 at the fourteenth 40 ms tick after the 150 ms wait", async () => {
    const seen: { at: number; level: number }[] = [];
    const stop = watchAudioLevel((level) => seen.push({ at: Date.now(), level }));
    await vi.advanceTimersByTimeAsync(0);
    const t0 = Date.now();
    for (let i = 0; i < 30; i++) fake.fire("audio-level", 1);
    const full = seen[seen.length - 1].level;
    expect(full).toBeCloseTo(1, 12);
    seen.length = 0;

    await vi.advanceTimersByTimeAsync(2000);
    const levels = seen.map((s) => s.level);
    const expected = Array.from({ length: 13 }, (_, i) => full * 0.7 ** (i + 1));
    expect(levels.slice(0, 13)).toEqual(expected.map((v) => expect.closeTo(v, 12)));
    expect(levels[12]).toBeLessThan(0.01);
    expect(levels[13]).toBe(0);
    expect(levels).toHaveLength(14);
    // First decay at the first tick past 150 ms, then every 40 ms.
    expect(seen[0].at - t0).toBe(160);
    expect(seen[13].at - seen[0].at).toBe(13 * 40);
    stop();
  });

  it("drops a level at or below 0.01 to 0 at the next tick even while events arrive", async () => {
    const seen: number[] = [];
    const stop = watchAudioLevel((l) => seen.push(l));
    await vi.advanceTimersByTimeAsync(0);
    fake.fire("audio-level", 0.0000005); // mapped ≈ 0.0032 → smoothed ≈ 0.0025
    expect(seen[0]).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(40);
    expect(seen).toEqual([seen[0], 0]);
    stop();
  });

  it("hears nothing and ticks no more after stop", async () => {
    const seen: number[] = [];
    const stop = watchAudioLevel((l) => seen.push(l));
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(0);
    fake.fire("audio-level", 1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toEqual([]);
    expect(fake.listenerCount("audio-level")).toBe(0);
  });
});

describe("watchRecordingState", () => {
  it("takes the first answer, events, and poll answers that differ", async () => {
    let core = "recording";
    fake.answers.get_recording_state = () => core;
    const seen: string[] = [];
    const stop = watchRecordingState((s) => seen.push(s));
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual(["recording"]);

    await vi.advanceTimersByTimeAsync(500); // same answer: no notification
    expect(seen).toEqual(["recording"]);

    fake.fire("recording-state-changed", "processing");
    core = "idle";
    await vi.advanceTimersByTimeAsync(500);
    expect(seen).toEqual(["recording", "processing", "idle"]);
    stop();
  });

  it("ignores error answers and logs failed calls", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.answers.get_recording_state = () => {
      throw new Error("bridge down");
    };
    const seen: string[] = [];
    const stop = watchRecordingState((s) => seen.push(s));
    await vi.advanceTimersByTimeAsync(500);
    expect(warn).toHaveBeenCalledWith("Failed to get initial recording state:", expect.any(Error));
    expect(warn).toHaveBeenCalledWith("Failed to poll recording state:", expect.any(Error));
    fake.answers.get_recording_state = { error: "refused" };
    await vi.advanceTimersByTimeAsync(500);
    expect(seen).toEqual([]);
    stop();
    warn.mockRestore();
  });

  it("drops answers that arrive after stop", async () => {
    const seen: string[] = [];
    fake.answers.get_recording_state = "recording";
    const stop = watchRecordingState((s) => seen.push(s));
    stop();
    await vi.advanceTimersByTimeAsync(1000);
    fake.fire("recording-state-changed", "processing");
    expect(seen).toEqual([]);
  });
});
