import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import "../i18n";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { WidgetWindow } from "./WidgetWindow";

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
const visibleCalls = () => fake.callsOf("set_widget_visible").map((a) => a.visible);
const windowOps = () => fake.calls.filter((c) => c.cmd.startsWith("plugin:window|set_size") || c.cmd === "plugin:window|set_position");

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

async function mount(settings: Record<string, unknown> = {}) {
  fake = installFakeBridge({ label: "widget", settings, position: { x: 500, y: 300 } });
  const view = render(<WidgetWindow />);
  await advance(0);
  return view;
}

describe("WidgetWindow visibility", () => {
  it("shows the widget with the stored preset, and never flashes a hidden one", async () => {
    await mount();
    expect(visibleCalls()).toEqual([true]);
    await mount({ widgetDisplayPreset: "hidden" });
    await advance(200);
    expect(visibleCalls()).toEqual([false]);
  });

  it("with recording_only shows only while recording, after a 200 ms hide delay", async () => {
    await mount({ widgetDisplayPreset: "recording_only" });
    await advance(200);
    expect(visibleCalls()).toEqual([false]);
    act(() => fake.fire("recording-state-changed", "recording"));
    expect(visibleCalls()).toEqual([false, true]);
    act(() => fake.fire("recording-state-changed", "processing"));
    await advance(199);
    expect(visibleCalls()).toEqual([false, true]);
    await advance(1);
    expect(visibleCalls()).toEqual([false, true, false]);
  });

  it("a hide followed within 200 ms by a show never hides the window", async () => {
    await mount({ widgetDisplayPreset: "custom", widgetDisplayFrom: "idle", widgetDisplayTo: "processing" });
    act(() => fake.fire("recording-state-changed", "recording"));
    act(() => fake.fire("recording-state-changed", "processing"));
    act(() => fake.fire("transcription-complete", "done")); // result: outside the range
    await advance(150);
    act(() => fake.fire("recording-state-changed", "recording")); // back inside
    await advance(1000);
    expect(visibleCalls()).toEqual([true, true]);
  });

  it("re-reads the display settings when the store announces a change", async () => {
    await mount();
    fake.answers.get_settings = () => ({ widgetDisplayPreset: "hidden", widgetDisplayFrom: "idle", widgetDisplayTo: "result" });
    act(() => fake.fire("widget-display-preset-changed", true));
    await advance(0);
    await advance(200);
    expect(visibleCalls()).toEqual([true, false]);
  });
});

describe("WidgetWindow compact mode", () => {
  it("shrinks 220 ms after the decision, keeping the centre, and grows at once", async () => {
    await mount({ widgetCompactMode: true });
    await advance(219);
    expect(windowOps()).toEqual([]);
    await advance(1);
    expect(windowOps()).toEqual([
      { cmd: "plugin:window|set_size", args: { label: "widget", width: 100, height: 8 } },
      { cmd: "plugin:window|set_position", args: { label: "widget", x: 550, y: 311 } },
    ]);
    fake.calls.length = 0;
    act(() => fake.fire("widget-compact-mode-changed", false));
    await advance(0);
    expect(windowOps()).toEqual([
      { cmd: "plugin:window|set_position", args: { label: "widget", x: 500, y: 300 } },
      { cmd: "plugin:window|set_size", args: { label: "widget", width: 200, height: 30 } },
    ]);
  });

  it("a recording within 220 ms cancels the pending shrink and leaves the window alone", async () => {
    await mount({ widgetCompactMode: true });
    await advance(100);
    act(() => fake.fire("recording-state-changed", "recording"));
    await advance(1000);
    expect(windowOps()).toEqual([]);
  });

  it("never shrinks with a range that starts after idle", async () => {
    await mount({ widgetCompactMode: true, widgetDisplayPreset: "recording_only" });
    await advance(1000);
    expect(windowOps()).toEqual([]);
  });

  it("ignores the cursor while compact until the poll finds it over the bar", async () => {
    await mount({ widgetCompactMode: true });
    let over = false;
    fake.answers.is_cursor_over_widget_bar = () => over;
    const ignore = () => fake.callsOf("plugin:window|set_ignore_cursor_events").map((a) => a.ignore);
    expect(ignore()).toEqual([true]);
    await advance(200);
    expect(ignore()).toEqual([true]);
    over = true;
    await advance(50);
    expect(ignore()).toEqual([true, false]);
    over = false;
    await advance(50);
    expect(ignore()).toEqual([true, false, true]);
    act(() => fake.fire("widget-compact-mode-changed", false));
    const polls = fake.callsOf("is_cursor_over_widget_bar").length;
    await advance(500);
    expect(ignore()).toEqual([true, false, true, false]);
    expect(fake.callsOf("is_cursor_over_widget_bar").length).toBe(polls);
  });
});
