import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { LevelMeter, nextHeights } from "./LevelMeter";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function settle(level: number, random: () => number, ticks = 40): number[][] {
  let h = Array(7).fill(2);
  const seen: number[][] = [];
  for (let i = 0; i < ticks; i++) seen.push((h = nextHeights(h, level, random)));
  return seen.slice(10);
}

it("keeps every bar at 2 px for level 0", () => {
  for (const heights of settle(0, Math.random)) expect(heights).toEqual(Array(7).fill(2));
});

it("keeps the middle bar between 9 and 12 px at full level, the outer bars lower", () => {
  for (const random of [() => 0, () => 0.999999, Math.random]) {
    for (const heights of settle(1, random)) {
      expect(heights[3]).toBeGreaterThanOrEqual(9 - 1e-3);
      expect(heights[3]).toBeLessThanOrEqual(12);
      expect(Math.max(...heights)).toBeLessThanOrEqual(12);
    }
  }
  const [low] = settle(1, () => 0).slice(-1);
  expect(low[0]).toBeCloseTo(2 + 0.6 * 0.7 * 10, 6);
  expect(low[3]).toBeCloseTo(9, 6);
});

it("draws new heights 30 ms after a level change", async () => {
  const view = render(<LevelMeter level={0} />);
  const bars = () => [...screen.getByTestId("level-meter").children].map((b) => (b as HTMLElement).style.height);
  view.rerender(<LevelMeter level={1} />);
  await act(() => vi.advanceTimersByTimeAsync(29));
  expect(bars()).toEqual(Array(7).fill("2px"));
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(bars().every((h) => parseFloat(h) > 2)).toBe(true);
});
