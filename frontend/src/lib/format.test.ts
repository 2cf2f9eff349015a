import { afterEach, expect, it } from "vitest";
import { durationSeconds, historyDate, recordDate } from "./format";

const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

it.each([
  [1499, 1],
  [1500, 2],
  [0, 0],
  [2500, 3],
  [61_000, 61],
])("%i ms is %i s", (ms, s) => {
  expect(durationSeconds(ms)).toBe(s);
});

it.each([
  ["UTC", "01/02 03:04"],
  ["Asia/Tokyo", "01/02 12:04"],
  ["America/New_York", "01/01 22:04"],
])("history dates are local time (%s)", (tz, shown) => {
  process.env.TZ = tz;
  expect(historyDate("2025-01-02T03:04:05Z")).toBe(shown);
});

it("keeps texts that are no time", () => {
  expect(historyDate("yesterday")).toBe("yesterday");
  expect(recordDate("not a date")).toBe("not a date");
});

it.each(["UTC", "Asia/Tokyo", "America/Los_Angeles"])("record dates are the UTC day in %s", (tz) => {
  process.env.TZ = tz;
  expect(recordDate("2025-03-01T23:59:59Z")).toBe("2025-03-01");
  expect(recordDate("2025-03-01T00:00:00Z")).toBe("2025-03-01");
});
