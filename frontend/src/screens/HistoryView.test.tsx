import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import i18n from "../i18n";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { historyEntry } from "../bridge/fakeData";
import type { HistoryEntry } from "../bindings/commands";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { useHistoryStore } from "../stores/historyStore";
import { HighlightedText, HistoryView } from "./HistoryView";

const initial = useHistoryStore.getState();
const savedTz = process.env.TZ;
let fake: FakeBridge;

beforeEach(async () => {
  await i18n.changeLanguage("en");
  useHistoryStore.setState(initial, true);
  process.env.TZ = "UTC";
});
afterEach(() => {
  vi.useRealTimers();
  process.env.TZ = savedTz;
});

async function open(history: HistoryEntry[]) {
  fake = installFakeBridge({ data: { history } });
  const view = render(
    <>
      <HistoryView />
      <ConfirmDialog />
    </>,
  );
  await act(async () => {});
  return view;
}

const many = (n: number) =>
  Array.from({ length: n }, (_, i) => historyEntry({ id: `e${i}`, originalText: `note ${i}`, outputText: `out ${i}` }));
const rows = () => screen.queryAllByTestId("history-row");
const search = () => screen.getByPlaceholderText("Search...") as HTMLInputElement;

it("pages at 20 with the pager only beyond one page", async () => {
  await open(many(21));
  expect(rows()).toHaveLength(20);
  expect(screen.getByTestId("total-count").textContent).toBe("21 entries");
  expect(screen.getByTestId("page-label").textContent).toBe("1 / 2 pages");
  expect((screen.getByRole("button", { name: "Previous" }) as HTMLButtonElement).disabled).toBe(true);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Next" })));
  expect(fake.callsOf("get_history").at(-1)).toEqual({ offset: 20, limit: 20 });
  expect(rows()).toHaveLength(1);
  expect((screen.getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(true);

  fake.data.history.pop();
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Previous" })));
  expect(rows()).toHaveLength(20);
  expect(screen.queryByTestId("pager")).toBeNull();
  expect(screen.getByTestId("total-count").textContent).toBe("20 entries");
});

it("shows the empty texts alone", async () => {
  await open([]);
  expect(screen.getByText("No history yet")).toBeTruthy();
  expect(screen.queryByTestId("total-count")).toBeNull();
  expect(screen.queryByRole("table")).toBeNull();
  await act(async () => useHistoryStore.getState().searchHistory("zzz"));
  expect(screen.getByText("No results found")).toBeTruthy();
});

it("searches 300 ms after the last key; the clear button searches at once; leaving cancels", async () => {
  vi.useFakeTimers();
  const view = await open(many(3));
  fireEvent.change(search(), { target: { value: "no" } });
  await act(async () => vi.advanceTimersByTime(200));
  fireEvent.change(search(), { target: { value: "note 1" } });
  await act(async () => vi.advanceTimersByTime(299));
  expect(fake.callsOf("search_history")).toEqual([]);
  await act(async () => vi.advanceTimersByTime(1));
  expect(fake.callsOf("search_history")).toEqual([{ query: "note 1", offset: 0, limit: 20 }]);
  expect(rows()).toHaveLength(1);

  fireEvent.change(search(), { target: { value: "note 12" } });
  await act(async () => fireEvent.click(screen.getByTestId("search-clear")));
  expect(search().value).toBe("");
  expect(useHistoryStore.getState().searchQuery).toBe("");
  expect(fake.callsOf("get_history")).toHaveLength(2);
  await act(async () => vi.advanceTimersByTime(1000));
  expect(fake.callsOf("search_history")).toHaveLength(1);

  fireEvent.change(search(), { target: { value: "note 2" } });
  view.unmount();
  await act(async () => vi.advanceTimersByTime(1000));
  expect(fake.callsOf("search_history")).toHaveLength(1);
});

it("comes back to the same page and search", async () => {
  const view = await open(many(30));
  await act(async () => useHistoryStore.getState().searchHistory("note"));
  await act(async () => useHistoryStore.getState().setPage(2));
  view.unmount();
  render(<HistoryView />);
  await act(async () => {});
  expect(search().value).toBe("note");
  expect(fake.callsOf("search_history").at(-1)).toEqual({ query: "note", offset: 20, limit: 20 });
  expect(screen.getByTestId("page-label").textContent).toBe("2 / 2 pages");
});

it.each([
  ["UTC", "01/02 03:04"],
  ["Asia/Tokyo", "01/02 12:04"],
])("shows dates in local time (%s), durations rounded and the mode", async (tz, date) => {
  process.env.TZ = tz;
  await open([
    historyEntry({ id: "a", createdAt: "2025-01-02T03:04:05Z", durationMs: 1499, transcriptionMode: "offline" }),
    historyEntry({ id: "b", createdAt: "not a time", durationMs: 1500, transcriptionModel: "whisper-tiny" }),
  ]);
  const [a, b] = rows();
  expect(a.textContent).toContain(date);
  expect(a.querySelector('[data-testid="duration"]')?.textContent).toBe("1sec");
  expect(a.textContent).toContain("Offline");
  expect(b.textContent).toContain("not a time");
  expect(b.querySelector('[data-testid="duration"]')?.textContent).toBe("2sec");
  expect(b.textContent).toContain("Online");
  expect(b.textContent).toContain("whisper-tiny");
});

it("copies the final text, not the shown one", async () => {
  const writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  await open([
    historyEntry({ originalText: "こんにちは", translatedText: "Hello", outputText: "Hello!" }),
  ]);
  expect(rows()[0].textContent).toContain("こんにちは");
  expect(rows()[0].textContent).toContain("Hello");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
  expect(writeText).toHaveBeenCalledWith("Hello!");
});

it("deletes only after a destructive confirmation", async () => {
  await open(many(2));
  fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]);
  expect(screen.getByRole("dialog").textContent).toContain("Delete this history entry?");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
  expect(fake.callsOf("delete_history_entry")).toEqual([]);
  fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "OK" })));
  expect(fake.callsOf("delete_history_entry")).toEqual([{ id: "e0" }]);
  expect(rows()).toHaveLength(1);
});

it.each([
  ["case-insensitive matches", "Hello hello HELLO world", "hello", ["Hello", "hello", "HELLO"]],
  ["regular-expression characters literally", "a+b (c) a+b", "a+b", ["a+b", "a+b"]],
  ["a query of blanks: nothing", "a  b", "  ", []],
  ["the untrimmed query", "say hi there", "hi ", ["hi "]],
])("highlights %s", (_, text, query, marked) => {
  const { container } = render(<HighlightedText text={text} query={query} />);
  expect([...container.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(marked);
  expect(container.textContent).toBe(text);
});

it("shows markup in texts and queries as text", () => {
  const { container } = render(<HighlightedText text={'<img src=x onerror="alert(1)"> <b>bold</b>'} query="<b>" />);
  expect(container.querySelector("img")).toBeNull();
  expect(container.querySelector("b")).toBeNull();
  expect([...container.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["<b>"]);
});
