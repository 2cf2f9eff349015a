import { afterEach, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { AiEngineSettings } from "./AiEngineSettings";
import { renderScreen } from "./testing";

afterEach(() => vi.restoreAllMocks());

const ROWS = [
  { name: "OpenAI", testId: "openai-key", exists: "get_api_key_exists", check: "validate_api_key", store: "set_api_key", placeholder: "sk-proj-..." },
  { name: "Gemini", testId: "gemini-key", exists: "get_gemini_api_key_exists", check: "validate_gemini_api_key", store: "set_gemini_api_key", placeholder: "AIza..." },
] as const;

const row = (testId: string) => within(screen.getByTestId(testId));
const button = (testId: string, name: string) => row(testId).getByRole("button", { name }) as HTMLButtonElement;
const field = (testId: string) => screen.getByTestId(testId).querySelector("input") as HTMLInputElement;
const toasts = () => screen.queryAllByRole("status").map((t) => [t.dataset.toast, t.textContent]);
const type = (testId: string, value: string) => act(async () => fireEvent.change(field(testId), { target: { value } }));
const click = (el: HTMLElement) => act(async () => fireEvent.click(el));

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

it.each(ROWS)("$name: a key typed with spaces is checked and stored trimmed, then shows as bullets", async (r) => {
  let stored = false;
  const fake = await renderScreen(AiEngineSettings, {
    answers: {
      [r.exists]: () => stored,
      [r.check]: true,
      [r.store]: () => {
        stored = true;
        return null;
      },
    },
  });
  expect(field(r.testId).placeholder).toBe(r.placeholder);
  expect(row(r.testId).queryByRole("button", { name: "キャンセル" })).toBeNull();
  expect(button(r.testId, "保存").disabled).toBe(true);

  await type(r.testId, "   ");
  expect(button(r.testId, "検証").disabled).toBe(true);
  await type(r.testId, "  key-123\t ");
  await click(button(r.testId, "検証"));
  expect(fake.callsOf(r.check)).toEqual([{ key: "key-123" }]);
  expect(fake.callsOf(r.store)).toEqual([]);

  await click(button(r.testId, "保存"));
  expect(fake.callsOf(r.store)).toEqual([{ key: "key-123" }]);
  expect(fake.callsOf(r.exists)).toHaveLength(1);
  expect(row(r.testId).getByTestId("key-bullets").textContent).toBe("••••••••••••••••••••");
  expect(field(r.testId)).toBeNull();
});

it("Edit starts empty and hidden; Save waits for a change; Cancel returns to the bullets untouched", async () => {
  const fake = await renderScreen(AiEngineSettings, { answers: { get_api_key_exists: true, set_api_key: null } });
  await click(button("openai-key", "編集"));
  expect(field("openai-key").value).toBe("");
  expect(field("openai-key").type).toBe("password");
  expect(button("openai-key", "保存").disabled).toBe(true);
  expect(screen.getByTestId("openai-key").querySelector('[data-icon="eye-off"]')).not.toBeNull();

  await click(row("openai-key").getByTestId("key-visibility"));
  expect(field("openai-key").type).toBe("text");
  expect(screen.getByTestId("openai-key").querySelector('[data-icon="eye"]')).not.toBeNull();

  await type("openai-key", "sk-new");
  expect(button("openai-key", "保存").disabled).toBe(false);
  await click(button("openai-key", "キャンセル"));
  expect(row("openai-key").getByTestId("key-bullets")).toBeTruthy();
  expect(fake.callsOf("set_api_key")).toEqual([]);

  // Editing again starts afresh: empty, hidden, Save disabled.
  await click(button("openai-key", "編集"));
  expect(field("openai-key").value).toBe("");
  expect(field("openai-key").type).toBe("password");
  expect(button("openai-key", "保存").disabled).toBe(true);
});

it.each([
  ["valid", true, "success", "APIキーは有効です", false],
  ["refused", false, "error", "APIキーが無効です", false],
  ["unreachable", { error: "ネットワークエラー: connection refused" }, "error", "検証に失敗: Error: ネットワークエラー: connection refused", true],
])("a %s key gives its toast", async (_, answer, kind, text, logged) => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await renderScreen(AiEngineSettings, { answers: { validate_gemini_api_key: answer } });
  await type("gemini-key", "AIzaXYZ");
  await click(button("gemini-key", "検証"));
  expect(toasts()).toEqual([[kind, text]]);
  if (logged) {
    expect(error).toHaveBeenCalledWith("Gemini API key validation failed:", expect.objectContaining({ message: "ネットワークエラー: connection refused" }));
  } else {
    expect(error).not.toHaveBeenCalled();
  }
});

it("shows ... while a check runs, ignores a second click and keeps Save usable", async () => {
  const check = deferred<boolean>();
  const fake = await renderScreen(AiEngineSettings, { answers: { validate_api_key: () => check.promise, set_api_key: null } });
  await type("openai-key", "sk-abc");
  await click(button("openai-key", "検証"));
  const busy = button("openai-key", "...");
  expect(busy.disabled).toBe(true);
  await click(busy);
  expect(fake.callsOf("validate_api_key")).toHaveLength(1);
  expect(button("openai-key", "保存").disabled).toBe(false);

  await act(async () => check.resolve(true));
  expect(button("openai-key", "検証").disabled).toBe(false);
  expect(toasts()).toEqual([["success", "APIキーは有効です"]]);
});

it("a failed save is logged, keeps the typed key and shows nothing", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const fake = await renderScreen(AiEngineSettings, { answers: { set_api_key: { error: "APIエラー: keyring locked" } } });
  await type("openai-key", "sk-abc");
  await click(button("openai-key", "保存"));
  expect(error).toHaveBeenCalledWith("API key save failed:", expect.objectContaining({ message: "APIエラー: keyring locked" }));
  expect(field("openai-key").value).toBe("sk-abc");
  expect(toasts()).toEqual([]);
  expect(fake.callsOf("get_api_key_exists")).toEqual([]);
});
