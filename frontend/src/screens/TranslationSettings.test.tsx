import { afterEach, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { TranslationSettings } from "./TranslationSettings";
import { optionLabels, renderScreen, selectIn, switchIn } from "./testing";

afterEach(() => vi.restoreAllMocks());

const input = () => screen.getByPlaceholderText("翻訳ルールを入力...") as HTMLInputElement;
const addButton = () => screen.getByText("追加").closest("button") as HTMLButtonElement;
const rows = () => screen.queryAllByTestId("rule-row").map((r) => r.textContent);
const count = () => screen.getByTestId("rule-count").textContent;
const on = (extra: Record<string, unknown> = {}) => ({ translationEnabled: true, ...extra });

it.each([
  ["off", { translationEnabled: false }, {}, "翻訳は無効です", false],
  ["offline", on({ translationMode: "offline", offlineTranslationModel: "translategemma" }), {}, "オフラインモデル: translategemma", false],
  ["a Gemini model with its key", on({ onlineTranslationModel: "gemini-2.5-flash" }), { get_gemini_api_key_exists: true }, "オンラインモデル: gemini-2.5-flash", false],
  ["an OpenAI model with only the Gemini key", on({ onlineTranslationModel: "gpt-4.1-mini" }), { get_gemini_api_key_exists: true }, "APIキーが設定されていません（AIモデル設定で設定してください）", true],
])("status: %s", async (_, settings, answers, text, warning) => {
  await renderScreen(TranslationSettings, { settings, answers });
  expect(screen.getByTestId("status-box").textContent).toBe(text);
  expect(screen.getByTestId("status-box").dataset.warning === "true").toBe(warning);
});

it("dims the language and the rules while translation is off; the switch stays usable", async () => {
  const fake = await renderScreen(TranslationSettings);
  const body = screen.getByTestId("translation-body");
  expect(body.className).toContain("pointer-events-none");
  expect(body.hasAttribute("inert")).toBe(true);
  expect(optionLabels(selectIn("出力言語"))).toEqual([
    "日本語", "英語", "中国語", "韓国語", "フランス語", "イタリア語", "ドイツ語", "スペイン語", "ポルトガル語",
  ]);
  await act(async () => fireEvent.click(switchIn("翻訳")));
  expect(fake.callsOf("update_setting")).toEqual([{ key: "translation_enabled", value: "true" }]);
  expect(fake.callsOf("rebuild_tray_menu")).toEqual([{}]);
  expect(screen.getByTestId("translation-body").hasAttribute("inert")).toBe(false);
  await act(async () => fireEvent.change(selectIn("出力言語"), { target: { value: "ko" } }));
  expect(fake.callsOf("update_setting").at(-1)).toEqual({ key: "output_language", value: '"ko"' });
});

it("adds trimmed rules, keeps duplicates and removes by position", async () => {
  const fake = await renderScreen(TranslationSettings, { settings: on() });
  expect(count()).toBe("0件のルール");
  expect(screen.getByText("ルールが登録されていません")).toBeTruthy();

  fireEvent.change(input(), { target: { value: "   " } });
  expect(addButton().disabled).toBe(true);
  await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
  expect(fake.callsOf("update_setting")).toEqual([]);

  fireEvent.change(input(), { target: { value: "  敬語を  使う " } });
  await act(async () => fireEvent.click(addButton()));
  fireEvent.change(input(), { target: { value: "敬語を  使う" } });
  await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
  expect(input().value).toBe("");
  expect(rows()).toEqual(["敬語を  使う", "敬語を  使う"]);
  expect(count()).toBe("2件のルール");

  await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "削除" })[1]));
  expect(fake.callsOf("update_setting")).toEqual([
    { key: "translation_prompts", value: '["敬語を  使う"]' },
    { key: "translation_prompts", value: '["敬語を  使う","敬語を  使う"]' },
    { key: "translation_prompts", value: '["敬語を  使う"]' },
  ]);
  expect(rows()).toEqual(["敬語を  使う"]);
});

it("does not add on the Enter that confirms an input-method conversion", async () => {
  const fake = await renderScreen(TranslationSettings, { settings: on() });
  fireEvent.change(input(), { target: { value: "です・ます調" } });
  fireEvent.compositionStart(input());
  await act(async () => fireEvent.keyDown(input(), { key: "Enter", keyCode: 229 }));
  fireEvent.compositionEnd(input());
  expect(fake.callsOf("update_setting")).toEqual([]);
  expect(input().value).toBe("です・ます調");
});

it("treats a stored list that is not an array as empty; the first add replaces it", async () => {
  const fake = await renderScreen(TranslationSettings, { settings: on({ translationPrompts: '{"a":1}' }) });
  expect(rows()).toEqual([]);
  fireEvent.change(input(), { target: { value: "固有名詞は訳さない" } });
  await act(async () => fireEvent.click(addButton()));
  expect(fake.callsOf("update_setting")).toEqual([{ key: "translation_prompts", value: '["固有名詞は訳さない"]' }]);
});

it("keeps the typed rule and the stored list when the write fails", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await renderScreen(TranslationSettings, {
    settings: on({ translationPrompts: '["a"]' }),
    answers: { update_setting: { error: "データベースエラー: locked" } },
  });
  fireEvent.change(input(), { target: { value: "b" } });
  await act(async () => fireEvent.click(addButton()));
  expect(input().value).toBe("b");
  expect(rows()).toEqual(["a"]);
  expect(screen.getByRole("status").textContent).toBe("設定を保存できませんでした: データベースエラー: locked");
});
