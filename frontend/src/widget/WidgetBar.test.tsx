import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import "../i18n";
import i18n from "../i18n";
import { WINDOW_MOVED_EVENT } from "../bridge";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { WidgetBar } from "./WidgetBar";

let fake: FakeBridge;
// React applies state changes when an act() ends: step the clock in small acts so that effects
// see each change when it happens.
async function advance(ms: number) {
  do {
    const step = Math.min(ms, 20);
    await act(() => vi.advanceTimersByTimeAsync(step));
    ms -= step;
  } while (ms > 0);
}
const state = () => screen.getByTestId("widget-bar").dataset.state;

beforeEach(async () => {
  vi.useFakeTimers();
  fake = installFakeBridge({ label: "widget" });
  await i18n.changeLanguage("en");
});
afterEach(() => vi.useRealTimers());

async function mount(props: Parameters<typeof WidgetBar>[0] = {}) {
  const view = render(<WidgetBar {...props} />);
  await advance(0);
  return view;
}

describe("WidgetBar", () => {
  it("shows a result for 10 s; a new recording replaces it and the old timer never fires", async () => {
    await mount();
    act(() => fake.fire("transcription-complete", "hello / world"));
    expect(state()).toBe("complete");
    expect(screen.getByTestId("result-text").textContent).toBe("hello / world");
    await advance(9999);
    expect(state()).toBe("complete");
    await advance(1);
    expect(state()).toBe("idle");

    act(() => fake.fire("transcription-complete", "second"));
    await advance(5000);
    act(() => fake.fire("recording-state-changed", "recording"));
    expect(state()).toBe("recording");
    await advance(10_000);
    expect(state()).toBe("recording");
  });

  it("restarts the one result timer on each result or error", async () => {
    await mount();
    act(() => fake.fire("transcription-complete", "text"));
    await advance(6000);
    act(() => fake.fire("transcription-error", "network_error"));
    expect(screen.getByTestId("error-text").textContent).toBe("Network Error");
    await advance(6000);
    expect(state()).toBe("error");
    await advance(4000);
    expect(state()).toBe("idle");
  });

  it("counts seconds while recording and freezes them while processing", async () => {
    await mount();
    act(() => fake.fire("recording-state-changed", "recording"));
    await advance(7000);
    expect(screen.getByTestId("elapsed").textContent).toBe("0:07");
    act(() => fake.fire("recording-state-changed", "processing"));
    await advance(5000);
    expect(state()).toBe("processing");
    expect(screen.getByTestId("elapsed").textContent).toBe("0:07");
  });

  it("falls back from processing to idle when the core stays idle for 3 s", async () => {
    await mount();
    act(() => fake.fire("recording-state-changed", "processing"));
    act(() => fake.fire("recording-state-changed", "idle"));
    await advance(2999);
    expect(state()).toBe("processing");
    await advance(1);
    expect(state()).toBe("idle");
  });

  it("returns to idle when the core drops a too-short recording, and counts the next from 0", async () => {
    await mount();
    act(() => fake.fire("recording-state-changed", "recording"));
    await advance(3000);
    act(() => fake.fire("recording-state-changed", "idle"));
    await advance(999);
    expect(state()).toBe("recording");
    await advance(1);
    expect(state()).toBe("idle");
    act(() => fake.fire("recording-state-changed", "recording"));
    await advance(1000);
    expect(screen.getByTestId("elapsed").textContent).toBe("0:01");
  });

  it("rides out a stale idle answer at the start of a recording", async () => {
    const reports = vi.fn();
    await mount({ onStateChange: reports });
    await advance(400);
    act(() => fake.fire("recording-state-changed", "recording"));
    fake.recordingState = "idle"; // the next poll answer was sent before the start
    await advance(100);
    fake.recordingState = "recording";
    await advance(6000);
    expect(state()).toBe("recording");
    expect(reports.mock.calls).toEqual([["idle"], ["recording"]]);
  });

  it("a new recording right after a dropped one counts from 0", async () => {
    await mount();
    act(() => fake.fire("recording-state-changed", "recording"));
    await advance(4000);
    act(() => fake.fire("recording-state-changed", "idle"));
    await advance(300);
    act(() => fake.fire("recording-state-changed", "recording"));
    await advance(2000);
    expect(screen.getByTestId("elapsed").textContent).toBe("0:02");
  });

  it("saves the window position once, 500 ms after the last move", async () => {
    await mount();
    fake.position = { x: 10, y: 20 };
    for (let i = 0; i < 5; i++) {
      act(() => fake.fire(WINDOW_MOVED_EVENT, fake.position));
      await advance(100);
    }
    fake.position = { x: 40, y: 50 };
    await advance(399);
    expect(fake.callsOf("save_widget_position")).toEqual([]);
    await advance(1);
    expect(fake.callsOf("save_widget_position")).toEqual([{ x: 40, y: 50 }]);
  });

  it("logs a failed position save", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.answers.save_widget_position = { error: "db locked" };
    await mount();
    act(() => fake.fire(WINDOW_MOVED_EVENT, { x: 1, y: 2 }));
    await advance(500);
    expect(warn).toHaveBeenCalledWith("Failed to save widget position:", "db locked");
    warn.mockRestore();
  });

  it("ends a drag 200 ms after the last move; the swallowed release never toggles", async () => {
    await mount();
    const bar = screen.getByTestId("widget-bar");
    fireEvent.mouseDown(bar, { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(bar, { clientX: 104, clientY: 103 }); // exactly 5 px: still a click
    expect(fake.callsOf("plugin:window|start_dragging")).toEqual([]);
    fireEvent.mouseMove(bar, { clientX: 106, clientY: 100 });
    expect(fake.callsOf("plugin:window|start_dragging")).toEqual([{ label: "widget" }]);
    expect(bar.style.cursor).toBe("grabbing");
    act(() => fake.fire(WINDOW_MOVED_EVENT, { x: 5, y: 5 }));
    await advance(200);
    expect(bar.style.cursor).toBe("pointer");
    fireEvent.mouseUp(bar);
    expect(fake.callsOf("toggle_recording")).toEqual([]);
  });

  it("drops a shown result when compact mode turns on, and draws the strip after 220 ms", async () => {
    const view = await mount();
    act(() => fake.fire("transcription-complete", "text"));
    view.rerender(<WidgetBar compactMode />);
    expect(state()).toBe("idle");
    expect(screen.getByTestId("widget-bar").className).toContain("widget-collapse");
    await advance(220);
    expect(screen.getByTestId("widget-bar").dataset.compact).toBe("true");
    view.rerender(<WidgetBar compactMode={false} />);
    expect(screen.getByTestId("widget-bar").className).toContain("widget-expand");
    await advance(350);
    expect(screen.getByTestId("widget-bar").className).not.toContain("widget-expand");
  });

  it("reports its state at start, on each change and when the handler is replaced", async () => {
    const first = vi.fn();
    const view = await mount({ onStateChange: first });
    expect(first.mock.calls).toEqual([["idle"]]);
    act(() => fake.fire("recording-state-changed", "recording"));
    expect(first.mock.calls).toEqual([["idle"], ["recording"]]);
    const second = vi.fn();
    view.rerender(<WidgetBar onStateChange={second} />);
    expect(second.mock.calls).toEqual([["recording"]]);
  });
});
