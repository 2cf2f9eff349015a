import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { ToastHost, showToast } from "./Toast";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("shows every toast for 3 s from its own arrival", async () => {
  render(<ToastHost />);
  const texts = () => screen.queryAllByRole("status").map((e) => e.textContent);
  act(() => showToast("one"));
  await act(() => vi.advanceTimersByTimeAsync(400));
  act(() => showToast("two", "error"));
  await act(() => vi.advanceTimersByTimeAsync(400));
  act(() => showToast("three"));
  expect(texts()).toEqual(["one", "two", "three"]);
  expect(screen.getByText("two").closest("[data-toast]")?.getAttribute("data-toast")).toBe("error");

  await act(() => vi.advanceTimersByTimeAsync(2200)); // 3000 ms after "one"
  expect(texts()).toEqual(["two", "three"]);
  await act(() => vi.advanceTimersByTimeAsync(400));
  expect(texts()).toEqual(["three"]);
  await act(() => vi.advanceTimersByTimeAsync(400));
  expect(texts()).toEqual([]);
});

it("does nothing without a host", () => {
  expect(() => showToast("lost")).not.toThrow();
  expect(screen.queryAllByRole("status")).toEqual([]);
});
