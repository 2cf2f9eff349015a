import { beforeEach, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { historyEntry } from "../bridge/fakeData";
import { useHistoryStore } from "./historyStore";

const initial = useHistoryStore.getState();
let fake: FakeBridge;
beforeEach(() => {
  useHistoryStore.setState(initial, true);
});

const entries = (n: number) => Array.from({ length: n }, (_, i) => historyEntry({ id: `e${i}`, originalText: `entry text ${i}` }));
const state = () => useHistoryStore.getState();
const ids = () => state().entries.map((e) => e.id);

it.each([
  [0, 1],
  [20, 1],
  [21, 2],
  [41, 3],
])("%i entries make %i page(s) of 20", async (n, pages) => {
  fake = installFakeBridge({ data: { history: entries(n) } });
  await state().loadHistory();
  expect(fake.callsOf("get_history")).toEqual([{ offset: 0, limit: 20 }]);
  expect(state().totalCount).toBe(n);
  expect(state().totalPages).toBe(pages);
  expect(state().entries).toHaveLength(Math.min(n, 20));
});

it("pages by offset and searches from page 1 with the query untrimmed", async () => {
  fake = installFakeBridge({ data: { history: entries(45) } });
  await state().setPage(3);
  expect(fake.callsOf("get_history").at(-1)).toEqual({ offset: 40, limit: 20 });
  expect(ids()).toEqual(["e40", "e41", "e42", "e43", "e44"]);
  await state().searchHistory(" text 1");
  expect(fake.callsOf("search_history")).toEqual([{ query: " text 1", offset: 0, limit: 20 }]);
  expect(state().currentPage).toBe(1);
  expect(state().totalCount).toBe(11); // "text 1" and "text 10" … "text 19"
  await state().searchHistory("");
  expect(fake.callsOf("get_history").at(-1)).toEqual({ offset: 0, limit: 20 });
});

it("deleting the last entry of the last page shows the page before it", async () => {
  fake = installFakeBridge({ data: { history: entries(21) } });
  await state().setPage(2);
  expect(ids()).toEqual(["e20"]);
  await state().deleteEntry("e20");
  expect(fake.callsOf("delete_history_entry")).toEqual([{ id: "e20" }]);
  expect(state().currentPage).toBe(1);
  expect(state().totalPages).toBe(1);
  expect(ids()).toHaveLength(20);
  expect(state().isLoading).toBe(false);
});

it("takes only the newest load's answer; the loading flag follows the newest request", async () => {
  fake = installFakeBridge({ data: { history: entries(60) } });
  const pending: (() => void)[] = [];
  for (const cmd of ["get_history", "search_history"]) {
    const answer = fake.answers[cmd] as (a: Record<string, unknown>) => unknown;
    fake.answers[cmd] = (a: Record<string, unknown>) => new Promise((resolve) => pending.push(() => resolve(answer(a))));
  }

  const toPage2 = state().setPage(2);
  const toPage3 = state().setPage(3);
  expect(state().isLoading).toBe(true);
  pending[1](); // page 3 answers first
  await toPage3;
  expect(ids()[0]).toBe("e40");
  expect(state().isLoading).toBe(false);
  pending[0](); // the stale page 2 answer arrives late
  await toPage2;
  expect(ids()[0]).toBe("e40");
  expect(state().currentPage).toBe(3);

  // An older answer arriving first leaves the newer request loading.
  const a = state().setPage(1);
  const b = state().searchHistory("text 5");
  pending[2]();
  await a;
  expect(state().isLoading).toBe(true);
  expect(ids()[0]).toBe("e40");
  pending[3]();
  await b;
  expect(state().isLoading).toBe(false);
  expect(ids()).toEqual(["e5", "e50", "e51", "e52", "e53", "e54", "e55", "e56", "e57", "e58", "e59"]);
});

it("keeps the entries on a failed load and logs it; a too long query keeps page and query", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  fake = installFakeBridge({ data: { history: entries(25) } });
  await state().setPage(2);
  await state().searchHistory("x".repeat(201));
  expect(error).toHaveBeenCalledWith("History load failed:", "検索クエリは200文字以内で入力してください");
  expect(ids()).toEqual(["e20", "e21", "e22", "e23", "e24"]);
  expect(state().totalCount).toBe(25);
  expect(state().searchQuery).toBe("x".repeat(201));
  expect(state().currentPage).toBe(1);
  expect(state().isLoading).toBe(false);

  fake.answers.delete_history_entry = { error: "database is locked" };
  await state().deleteEntry("e20");
  expect(error).toHaveBeenCalledWith("History entry delete failed:", "database is locked");
  error.mockRestore();
});

it("copies through the web view's clipboard and logs a refusal", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  await state().copyToClipboard("final text");
  expect(writeText).toHaveBeenCalledWith("final text");
  await state().copyToClipboard("again");
  expect(error).toHaveBeenCalledWith("Clipboard copy failed:", expect.any(Error));
  error.mockRestore();
});
