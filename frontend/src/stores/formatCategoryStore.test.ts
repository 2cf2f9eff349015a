import { beforeEach, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { formatCategory } from "../bridge/fakeData";
import { useFormatCategoryStore } from "./formatCategoryStore";

const initial = useFormatCategoryStore.getState();
const store = () => useFormatCategoryStore.getState();
const order = () => store().categories.map((c) => c.id);
let fake: FakeBridge;

beforeEach(async () => {
  useFormatCategoryStore.setState(initial, true);
  fake = installFakeBridge({
    data: { categories: ["a", "b", "c"].map((id, i) => formatCategory({ id, name: id.toUpperCase(), sortOrder: i + 1 })) },
  });
  await store().loadCategories();
});

it("reorders at once, before the core answers, and sends the ids; no reload follows", async () => {
  const done = store().reorderCategories(["c", "a", "b"]);
  expect(order()).toEqual(["c", "a", "b"]);
  await done;
  expect(fake.callsOf("reorder_format_categories")).toEqual([{ orderedIds: ["c", "a", "b"] }]);
  expect(fake.callsOf("list_format_categories")).toHaveLength(1);
  expect(fake.data.categories.map((c) => [c.id, c.sortOrder])).toEqual([["a", 2], ["b", 3], ["c", 1]]);
});

it("leaves out ids it does not know", async () => {
  await store().reorderCategories(["b", "ghost", "a"]);
  expect(order()).toEqual(["b", "a"]);
});

it.each([
  ["an error answer", { error: "database is locked" }],
  ["a thrown call", () => { throw new Error("bridge gone"); }],
])("puts the old order back after %s", async (_, answer) => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  fake.answers.reorder_format_categories = answer;
  await store().reorderCategories(["c", "b", "a"]);
  expect(order()).toEqual(["a", "b", "c"]);
  expect(error).toHaveBeenCalledWith("Format category reorder failed:", expect.anything());
  error.mockRestore();
});

it("a second drag works on the changed list; the first failing puts back the order from before it", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  let refuse!: (v: unknown) => void;
  fake.answers.reorder_format_categories = () => new Promise((_, reject) => (refuse = reject));
  const first = store().reorderCategories(["b", "a", "c"]);
  fake.answers.reorder_format_categories = null;
  await store().reorderCategories(["b", "c", "a"]);
  expect(order()).toEqual(["b", "c", "a"]);
  refuse("busy");
  await first;
  expect(order()).toEqual(["a", "b", "c"]);
  vi.restoreAllMocks();
});

it("a refused update answers the core's text, is logged and reloads nothing; a stored one reloads", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const a = store().categories[0];
  const refused = await store().updateCategory({ ...a, processPatterns: Array.from({ length: 51 }, (_, i) => `p${i}`) });
  expect(refused).toBe("プロセスパターンは50件以内で設定してください");
  expect(error).toHaveBeenCalledWith("Format category update failed:", refused);
  expect(fake.callsOf("list_format_categories")).toHaveLength(1);

  expect(await store().updateCategory({ ...a, name: "Mail" })).toBeNull();
  expect(store().categories[0].name).toBe("Mail");
  error.mockRestore();
});

it("keeps the list when a load fails", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  fake.answers.list_format_categories = { error: "disk I/O error" };
  await store().loadCategories();
  expect(order()).toEqual(["a", "b", "c"]);
  expect(store().isLoading).toBe(false);
  expect(error).toHaveBeenCalledWith("Format categories load failed:", "disk I/O error");
  error.mockRestore();
});
