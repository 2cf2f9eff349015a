import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { KeyboardEvent } from "react";
import { submitOnEnter } from "./submitOnEnter";

const enter = (extra: { isComposing?: boolean; keyCode?: number; key?: string } = {}) =>
  ({
    key: extra.key ?? "Enter",
    keyCode: extra.keyCode ?? 13,
    nativeEvent: { isComposing: extra.isComposing ?? false },
    preventDefault: vi.fn(),
  }) as unknown as KeyboardEvent<HTMLInputElement>;

function onPlatform(ua: string) {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(ua);
  vi.spyOn(navigator, "platform", "get").mockReturnValue("");
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("submitOnEnter", () => {
  it("ignores the Enter that confirms a conversion, and key code 229", () => {
    onPlatform("Mozilla/5.0 (X11; Linux x86_64)");
    const handler = vi.fn();
    const h = submitOnEnter(handler);
    h.onCompositionStart();
    h.onKeyDown(enter());
    h.onCompositionEnd();
    h.onKeyDown(enter({ isComposing: true }));
    h.onKeyDown(enter({ keyCode: 229 }));
    h.onKeyDown(enter({ key: "a" }));
    expect(handler).not.toHaveBeenCalled();
    const e = enter();
    h.onKeyDown(e);
    expect(handler).toHaveBeenCalledWith(e);
    expect(e.preventDefault).toHaveBeenCalled();
  });

  it("on macOS waits 100 ms after the composition ended", () => {
    onPlatform("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)");
    const handler = vi.fn();
    const h = submitOnEnter(handler);
    h.onCompositionStart();
    h.onCompositionEnd();
    vi.advanceTimersByTime(99);
    h.onKeyDown(enter());
    expect(handler).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    h.onKeyDown(enter());
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
