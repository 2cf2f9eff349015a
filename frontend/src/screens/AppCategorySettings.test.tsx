import { beforeEach, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import i18n from "../i18n";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { formatCategory } from "../bridge/fakeData";
import type { FormatCategory } from "../bindings/commands";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { fullOverrides } from "./CategoryEditor";
import { useFormatCategoryStore } from "../stores/formatCategoryStore";
import { useSettingsStore } from "../stores/settingsStore";
import { AppCategorySettings, moveCategory } from "./AppCategorySettings";

const initial = useFormatCategoryStore.getState();
let fake: FakeBridge;

async function open(categories: FormatCategory[], language = "en") {
  await i18n.changeLanguage(language);
  fake = installFakeBridge({ settings: { language, outputRulesEnabled: true }, data: { categories } });
  await useSettingsStore.getState().loadSettings();
  render(
    <>
      <AppCategorySettings />
      <ConfirmDialog />
    </>,
  );
  await act(async () => {});
}

beforeEach(() => {
  useFormatCategoryStore.setState(initial, true);
  useSettingsStore.setState({ settings: null, isLoading: true });
});

const cards = () => screen.queryAllByTestId("category-card");
const card = (id: string) => within(cards().find((c) => c.dataset.id === id)!);
const names = () => cards().map((c) => c.dataset.id);

const FIXTURE = [
  formatCategory({
    id: "code",
    name: "Code",
    processPatterns: ["a", "b", "c"],
    browserKeywords: ["d", "e", "f"],
    formatPrompt: "x\n\ny",
    overrides: fullOverrides({ transcriptionMode: "offline", offlineModel: "whisper-small" } as never),
    sortOrder: 1,
  }),
  formatCategory({ id: "0b6c3e1e-5a7d-4f7e-9d51-2f0c8a1b9e77", name: "Plain", enabled: false, sortOrder: 2 }),
  formatCategory({
    id: "chat",
    name: "Chat",
    browserKeywords: ["teams"],
    overrides: fullOverrides({
      icon: "video",
      translationEnabled: true,
      outputLanguage: "en",
      translationMode: "online",
      onlineTranslationModel: "gpt-4.1-mini",
    } as never),
    sortOrder: 3,
  }),
];

it("draws each card: tags with +N, rule count, disabled badge, icon and summary chips", async () => {
  await open(FIXTURE);
  expect(names()).toEqual(["code", "0b6c3e1e-5a7d-4f7e-9d51-2f0c8a1b9e77", "chat"]);

  const code = card("code");
  expect(code.getByTestId("category-tags").textContent).toBe("abcd+2");
  expect(code.getByTestId("rule-count").textContent).toBe("2 rules");
  expect(code.getByTestId("category-icon").dataset.icon).toBe("code");
  expect(code.getByTestId("model-chip").textContent).toBe("whisper-small (offline)");
  expect(code.getByTestId("model-chip").title).toBe("Model: whisper-small (offline)");
  expect(code.getByTestId("model-chip").dataset.override).toBe("true");
  expect(code.getByTestId("translation-chip").textContent).toBe("Default");
  expect(code.getByTestId("translation-chip").dataset.override).toBe("false");
  expect(code.queryByText("Disabled")).toBeNull();

  const plain = card("0b6c3e1e-5a7d-4f7e-9d51-2f0c8a1b9e77");
  expect(plain.getByTestId("category-icon").dataset.icon).toBe("layers");
  expect(plain.queryByTestId("rule-count")).toBeNull();
  expect(plain.queryByTestId("category-tags")).toBeNull();
  expect(plain.getByText("Disabled")).toBeTruthy();
  expect(cards()[1].className).toContain("opacity-50");

  const chat = card("chat");
  expect(chat.getByTestId("category-icon").dataset.icon).toBe("video");
  expect(chat.getByTestId("translation-chip").textContent).toBe("en / gpt-4.1-mini");
  expect(chat.getByTestId("translation-chip").title).toBe("Translation: en / gpt-4.1-mini");
});

it.each([
  ["third dropped on the first", "c", "a", ["c", "a", "b"]],
  ["first dropped on the last", "a", "c", ["b", "c", "a"]],
  ["dropped on itself", "b", "b", null],
  ["dropped on nothing", "b", null, null],
  ["dropped on a card no longer listed", "b", "gone", null],
])("drag end: %s", (_, active, over, result) => {
  expect(moveCategory(["a", "b", "c"], active, over)).toEqual(result);
});

it("shows the empty text with its example, in this wording in both languages", async () => {
  await open([], "ja");
  expect(screen.getByText("アプリ別の設定はまだありません")).toBeTruthy();
  expect(screen.getByText("例: メールアプリ使用時は敬語に統一する、など")).toBeTruthy();
});

it("adds the trimmed name on Enter as an enabled category at the end, then closes and empties the row", async () => {
  await open(FIXTURE.slice(0, 1));
  fireEvent.click(screen.getByRole("button", { name: "Add App Setting" }));
  const field = screen.getByPlaceholderText("Setting name (e.g. Email, Slack)") as HTMLInputElement;
  expect(document.activeElement).toBe(field);
  fireEvent.change(field, { target: { value: "   " } });
  expect((screen.getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);
  await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
  expect(fake.callsOf("add_format_category")).toEqual([]);

  fireEvent.change(field, { target: { value: "  Slack  " } });
  await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
  expect(fake.callsOf("add_format_category")).toEqual([
    { name: "Slack", processPatterns: [], browserKeywords: [], formatPrompt: "" },
  ]);
  expect(cards().map((c) => c.textContent?.startsWith("Slack") ?? false)).toEqual([false, true]);
  expect(screen.queryByPlaceholderText("Setting name (e.g. Email, Slack)")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Add App Setting" }));
  expect((screen.getByPlaceholderText("Setting name (e.g. Email, Slack)") as HTMLInputElement).value).toBe("");
});

it("closes and empties the row even when the core refuses the name; no card is added", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await open([]);
  fireEvent.click(screen.getByRole("button", { name: "Add App Setting" }));
  fireEvent.change(screen.getByPlaceholderText("Setting name (e.g. Email, Slack)"), { target: { value: "n".repeat(101) } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add" })));
  expect(error).toHaveBeenCalledWith("Format category add failed:", "カテゴリ名は100文字以内で入力してください");
  expect(cards()).toHaveLength(0);
  expect(screen.queryByPlaceholderText("Setting name (e.g. Email, Slack)")).toBeNull();
  error.mockRestore();
});

it("Escape keeps the typed name for the next opening of the row; Cancel does not", async () => {
  await open([]);
  const openRow = () => {
    fireEvent.click(screen.getByRole("button", { name: "Add App Setting" }));
    return screen.getByPlaceholderText("Setting name (e.g. Email, Slack)") as HTMLInputElement;
  };
  fireEvent.change(openRow(), { target: { value: "Mail" } });
  fireEvent.keyDown(screen.getByPlaceholderText("Setting name (e.g. Email, Slack)"), { key: "Escape" });
  expect(screen.queryByPlaceholderText("Setting name (e.g. Email, Slack)")).toBeNull();
  expect(openRow().value).toBe("Mail");
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  expect(openRow().value).toBe("");
});

it.each([
  ["en", "Delete", 'Delete settings for "Chat ✓"? This cannot be undone.', "Cancel"],
  ["ja", "削除", "「Chat ✓」の設定を削除しますか？この操作は元に戻せません。", "キャンセル"],
])("asks before deleting (%s); only the confirmation deletes", async (language, del, message, cancel) => {
  await open([formatCategory({ id: "chat", name: "Chat ✓", sortOrder: 1 })], language);
  const deleteButton = () => card("chat").getByRole("button", { name: del });
  await act(async () => fireEvent.click(deleteButton()));
  expect(screen.getByRole("dialog").textContent).toContain(message);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: cancel })));
  expect(fake.callsOf("delete_format_category")).toEqual([]);

  await act(async () => fireEvent.click(deleteButton()));
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "OK" })));
  expect(fake.callsOf("delete_format_category")).toEqual([{ id: "chat" }]);
  expect(cards()).toHaveLength(0);
});

it("opens the editor in place of the list and comes back to it", async () => {
  await open(FIXTURE);
  await act(async () => fireEvent.click(card("chat").getByRole("button", { name: "Edit" })));
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Chat Settings");
  expect(cards()).toHaveLength(0);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Back" })));
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Per-App Settings");
  expect(names()).toEqual(["code", "0b6c3e1e-5a7d-4f7e-9d51-2f0c8a1b9e77", "chat"]);
});

it("scrolls the content area to its top on opening, on opening the editor and on coming back", async () => {
  const scrollTo = vi.fn();
  Object.defineProperty(HTMLElement.prototype, "scrollTo", { value: scrollTo, configurable: true });
  fake = installFakeBridge({ settings: { language: "en" }, data: { categories: FIXTURE } });
  await useSettingsStore.getState().loadSettings();
  render(
    <main>
      <AppCategorySettings />
    </main>,
  );
  await act(async () => {});
  expect(scrollTo.mock.contexts.map((el) => (el as HTMLElement).tagName)).toEqual(["MAIN"]);
  await act(async () => fireEvent.click(card("code").getByRole("button", { name: "Edit" })));
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Back" })));
  expect(scrollTo).toHaveBeenCalledTimes(3);
  expect(scrollTo).toHaveBeenLastCalledWith({ top: 0 });
  delete (HTMLElement.prototype as { scrollTo?: unknown }).scrollTo;
});
