import { afterEach, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import type { OllamaStatus } from "../bindings/commands";
import type { FakeBridge } from "../bridge/fake";
import { AiEngineSettings } from "./AiEngineSettings";
import { renderScreen } from "./testing";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const NONE: OllamaStatus = { binaryInstalled: false, serverRunning: false, modelAvailable: false, currentModel: "", formattingModelAvailable: false };
const READY: OllamaStatus = { binaryInstalled: true, serverRunning: true, modelAvailable: true, currentModel: "", formattingModelAvailable: true };

const section = () => within(screen.getByTestId("local-ai-section"));
const word = () => screen.getByTestId("engine-status");
const downloadButton = () => section().queryByRole("button", { name: "ローカルAIをダウンロード" }) as HTMLButtonElement | null;
const click = (el: HTMLElement) => act(async () => fireEvent.click(el));
const progress = (fake: FakeBridge, phase: string, percentage = 0) =>
  act(async () => fake.fire("ollama-progress", { phase, downloaded: 0, total: 0, percentage }));
const ollamaCalls = (fake: FakeBridge) =>
  fake.calls.filter((c) => c.cmd.startsWith("ollama_")).map((c) => (c.cmd === "ollama_pull_model" ? `pull ${c.args.modelName}` : c.cmd));

function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

it.each([
  ["no status (read failed)", { error: "boom" }, {}, "停止中", "text-text-muted", false],
  ["not installed", NONE, {}, "停止中", "text-text-muted", true],
  ["installed, not answering", { ...NONE, binaryInstalled: true }, {}, "起動中", "text-warning", false],
  ["running with the model", READY, { translationMode: "offline" }, "利用可能", "text-success", false],
  // The translation model is missing but nothing offline needs it.
  ["running, translation model missing, both modes online", { ...READY, modelAvailable: false }, {}, "モデル未ダウンロード", "text-warning", false],
  ["running, translation model missing, translation offline", { ...READY, modelAvailable: false }, { translationMode: "offline" }, "モデル未ダウンロード", "text-warning", true],
  ["running, formatting model missing, formatting offline", { ...READY, formattingModelAvailable: false }, { outputRulesMode: "offline" }, "利用可能", "text-success", true],
])("status %s", async (_, status, settings, text, colour, offered) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await renderScreen(AiEngineSettings, { settings, answers: { ollama_get_status: status } });
  expect(word().textContent).toBe(text);
  expect(word().className).toContain(colour);
  expect(Boolean(downloadButton())).toBe(offered);
});

it("installs the server, then pulls the translation model and then the formatting model, showing each phase", async () => {
  const steps = { binary: deferred(), translation: deferred(), formatting: deferred() };
  let status = NONE;
  const fake = await renderScreen(AiEngineSettings, {
    settings: { translationMode: "offline", outputRulesMode: "offline", offlineTranslationModel: "translategemma:12b" },
    answers: {
      ollama_get_status: () => status,
      ollama_download_binary: () => steps.binary.promise,
      ollama_pull_model: (a: Record<string, unknown>) => (a.modelName === "translategemma:12b" ? steps.translation : steps.formatting).promise,
      ollama_cancel_operation: null,
    },
  });
  await click(downloadButton()!);
  expect(downloadButton()!.disabled).toBe(true);
  expect(screen.queryByTestId("engine-progress")).toBeNull();

  await progress(fake, "binary", 42.6);
  expect(screen.getByTestId("engine-phase").textContent).toBe("ローカルAIをダウンロード中...");
  expect(screen.getByTestId("engine-percent").textContent).toBe("43%");
  expect(screen.getByTestId("engine-bar").style.width).toBe("42.6%");
  await click(section().getByRole("button", { name: "キャンセル" }));
  expect(fake.callsOf("ollama_cancel_operation")).toEqual([{}]);

  for (const [phase, text] of [["extracting", "ローカルAIを展開中..."], ["starting", "ローカルAIを起動中..."]]) {
    await progress(fake, phase);
    expect(screen.getByTestId("engine-phase").textContent).toBe(text);
    expect(screen.getByTestId("engine-bar-pulse")).toBeTruthy();
    expect(screen.queryByTestId("engine-percent")).toBeNull();
    expect(section().queryByRole("button", { name: "キャンセル" })).toBeNull();
  }
  await progress(fake, "complete");
  expect(screen.queryByTestId("engine-progress")).toBeNull();

  status = { ...READY, modelAvailable: false, formattingModelAvailable: false };
  await act(async () => steps.binary.resolve(null));
  expect(ollamaCalls(fake)).toEqual(["ollama_download_binary", "ollama_cancel_operation", "ollama_get_status", "pull translategemma:12b"]);
  await progress(fake, "model", 10);
  expect(screen.getByTestId("engine-phase").textContent).toBe("モデルをダウンロード中...");
  expect(screen.getByTestId("engine-percent").textContent).toBe("10%");

  await act(async () => steps.translation.resolve(null));
  status = READY;
  await act(async () => steps.formatting.resolve(null));
  expect(ollamaCalls(fake).filter((c) => c !== "ollama_cancel_operation")).toEqual([
    "ollama_download_binary",
    "ollama_get_status",
    "pull translategemma:12b",
    "pull gemma4:e4b",
    "ollama_get_status",
  ]);
  expect(screen.queryByTestId("engine-progress")).toBeNull();
  expect(word().textContent).toBe("利用可能");
  expect(downloadButton()).toBeNull();
});

it("stops the chain when the first pull fails: no second pull, the status is read again, Download returns", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const fake = await renderScreen(AiEngineSettings, {
    settings: { translationMode: "offline", outputRulesMode: "offline" },
    answers: {
      ollama_get_status: { ...READY, modelAvailable: false, formattingModelAvailable: false },
      ollama_pull_model: { error: "Ollamaエラー: pull cancelled" },
    },
  });
  await click(downloadButton()!);
  expect(ollamaCalls(fake)).toEqual(["ollama_get_status", "pull translategemma", "ollama_get_status"]);
  expect(error).toHaveBeenCalledWith("Ollama binary download / model pull failed:", "Ollamaエラー: pull cancelled");
  expect(downloadButton()!.disabled).toBe(false);
  expect(screen.queryAllByRole("status")).toEqual([]);
});

it("with both modes online, Download installs the server and pulls nothing", async () => {
  let status = NONE;
  const fake = await renderScreen(AiEngineSettings, {
    answers: {
      ollama_get_status: () => status,
      ollama_download_binary: () => {
        status = { ...READY, modelAvailable: false, formattingModelAvailable: false };
        return null;
      },
    },
  });
  await click(downloadButton()!);
  expect(ollamaCalls(fake)).toEqual(["ollama_download_binary", "ollama_get_status", "ollama_get_status"]);
  expect(word().textContent).toBe("モデル未ダウンロード");
  expect(downloadButton()).toBeNull();
});

it("reads the status 11 s after the last of two quick mode changes, once", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const fake = await renderScreen(AiEngineSettings, { answers: { ollama_get_status: READY } });
  const modes = within(screen.getByTestId("translation-section"));
  const statusReads = () => fake.callsOf("ollama_get_status").length;

  await click(modes.getByRole("button", { name: "オフライン" }));
  expect(fake.callsOf("update_setting")).toEqual([{ key: "translation_mode", value: '"offline"' }]);
  await act(async () => vi.advanceTimersByTime(5000));
  await click(within(screen.getByTestId("translation-section")).getByRole("button", { name: "オンライン" }));
  await act(async () => vi.advanceTimersByTime(10_999));
  expect(statusReads()).toBe(0);
  await act(async () => vi.advanceTimersByTime(1));
  expect(statusReads()).toBe(1);
  await act(async () => vi.advanceTimersByTime(60_000));
  expect(statusReads()).toBe(1);
});

it("reads the status 11 s after the first render, and not after unmounting", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const fake = await renderScreen(AiEngineSettings, { answers: { ollama_get_status: READY } });
  await act(async () => vi.advanceTimersByTime(11_000));
  expect(fake.callsOf("ollama_get_status")).toHaveLength(1);

  await click(within(screen.getByTestId("formatting-section")).getByRole("button", { name: "オフライン" }));
  cleanup();
  await act(async () => vi.advanceTimersByTime(30_000));
  expect(fake.callsOf("ollama_get_status")).toHaveLength(1);
});

it("the formatting pull row pulls the stored formatting model and makes every install button wait", async () => {
  const pull = deferred();
  const fake = await renderScreen(AiEngineSettings, {
    settings: { translationMode: "offline", outputRulesMode: "offline", offlineOutputRulesModel: "qwen3:8b" },
    answers: {
      ollama_get_status: { ...READY, modelAvailable: false, formattingModelAvailable: false },
      ollama_pull_model: () => pull.promise,
    },
  });
  const formatting = within(screen.getByTestId("formatting-section"));
  const translation = within(screen.getByTestId("translation-section"));
  expect(screen.getByTestId("offline-format-model").textContent).toBe("qwen3:8b");
  await click(formatting.getByRole("button", { name: "モデルをダウンロード" }));
  expect(fake.callsOf("ollama_pull_model")).toEqual([{ modelName: "qwen3:8b" }]);
  for (const b of [
    formatting.getByRole("button", { name: "モデルをダウンロード" }),
    translation.getByRole("button", { name: "モデルをダウンロード" }),
    downloadButton()!,
  ]) {
    expect((b as HTMLButtonElement).disabled).toBe(true);
  }

  await act(async () => pull.resolve(null));
  expect(fake.callsOf("ollama_get_status")).toHaveLength(1);
  expect((translation.getByRole("button", { name: "モデルをダウンロード" }) as HTMLButtonElement).disabled).toBe(false);
  // The translation row pulls the offline translation model.
  await click(translation.getByRole("button", { name: "モデルをダウンロード" }));
  expect(fake.callsOf("ollama_pull_model").at(-1)).toEqual({ modelName: "translategemma" });
});

it.each([
  ["not installed", NONE, "server-required"],
  ["installed, not running", { ...NONE, binaryInstalled: true }, "server-starting"],
  ["running", READY, null],
])("offline sections while the server is %s", async (_, status, hint) => {
  await renderScreen(AiEngineSettings, {
    settings: { translationMode: "offline", outputRulesMode: "offline" },
    answers: { ollama_get_status: status },
  });
  for (const id of ["formatting-section", "translation-section"]) {
    const s = within(screen.getByTestId(id));
    for (const h of ["server-required", "server-starting"]) expect(Boolean(s.queryByTestId(h))).toBe(h === hint);
  }
});

it("holds progress reports that arrive while idle without showing them", async () => {
  const fake = await renderScreen(AiEngineSettings, { answers: { ollama_get_status: READY } });
  await progress(fake, "binary", 50);
  expect(screen.queryByTestId("engine-progress")).toBeNull();
});
