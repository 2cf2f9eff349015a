import { afterEach, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import type { FakeBridge } from "../bridge/fake";
import { AiEngineSettings } from "./AiEngineSettings";
import { sizeLabel } from "./ModelSections";
import { renderScreen } from "./testing";

afterEach(() => vi.restoreAllMocks());

const OFFLINE = { transcriptionMode: "offline" };
const rowOfModel = (id: string) => within(document.querySelector(`[data-model-id="${id}"]`) as HTMLElement);
const selector = (id: string) => rowOfModel(id).getByRole("radio") as HTMLButtonElement;
const downloadIn = (id: string) => rowOfModel(id).queryByRole("button", { name: "ダウンロード" }) as HTMLButtonElement | null;
const panel = () => screen.queryByTestId("recommendation");
const click = (el: HTMLElement) => act(async () => fireEvent.click(el));
const progressOf = (fake: FakeBridge, modelId: string, percentage: number) =>
  act(async () => fake.fire("model-download-progress", { modelId, downloaded: percentage, total: 100, percentage }));
const markDownloaded = (fake: FakeBridge, id: string) => {
  fake.data.models.find((m) => m.id === id)!.isDownloaded = true;
};
const offlineModelWrites = (fake: FakeBridge) =>
  fake.callsOf("update_setting").filter((c) => c.key === "offline_model").map((c) => c.value);

it.each([
  [1500, "~1.5 GB"],
  [538, "~538 MB"],
  [1000, "~1.0 GB"],
  [999, "~999 MB"],
  [3100, "~3.1 GB"],
])("size label of %i MB is %s", (mb, label) => expect(sizeLabel(mb)).toBe(label));

it("lists the models in the core's order with their size and speed labels", async () => {
  await renderScreen(AiEngineSettings, { settings: OFFLINE });
  const rows = screen.getAllByTestId("model-row");
  expect(rows.map((r) => r.dataset.modelId)).toEqual([
    "whisper-tiny", "whisper-base", "whisper-small", "whisper-medium",
    "whisper-large-v3-turbo", "whisper-large-v3", "kotoba-whisper-v2", "sensevoice-small",
  ]);
  expect(rowOfModel("whisper-medium").getByTestId("model-detail").textContent).toBe("~1.5 GB · 高精度");
  expect(rowOfModel("kotoba-whisper-v2").getByTestId("model-detail").textContent).toBe("~538 MB · 日本語特化");
});

it.each([
  ["ja", "kotoba-whisper-v2", "日本語推奨"],
  ["en", "whisper-large-v3-turbo", "推奨"],
  ["de", "whisper-large-v3-turbo", "推奨"],
])("with language %s the panel downloads %s, badged %s", async (language, id, badge) => {
  const fake = await renderScreen(AiEngineSettings, { settings: { ...OFFLINE, transcriptionLanguage: language } });
  expect(screen.getAllByTestId("model-badge").map((b) => [b.closest<HTMLElement>("[data-model-id]")!.dataset.modelId, b.textContent])).toEqual([[id, badge]]);
  expect(panel()!.textContent).toContain("オフラインモデルがダウンロードされていません。");
  await click(within(panel()!).getByRole("button", { name: "推奨モデルをダウンロード" }));
  expect(fake.callsOf("download_model")).toEqual([{ modelId: id }]);
});

it("the first completed download becomes the chosen model; a second one leaves the choice alone", async () => {
  const fake = await renderScreen(AiEngineSettings, { settings: OFFLINE });
  expect(selector("whisper-tiny").disabled).toBe(true);
  await click(downloadIn("whisper-tiny")!);
  expect(fake.callsOf("download_model")).toEqual([{ modelId: "whisper-tiny" }]);

  await progressOf(fake, "whisper-tiny", 37.6);
  expect(rowOfModel("whisper-tiny").getByTestId("model-percent").textContent).toBe("38%");
  expect(rowOfModel("whisper-tiny").getByRole("button", { name: "キャンセル" })).toBeTruthy();
  expect(downloadIn("whisper-base")!.disabled).toBe(true);
  expect(panel()).toBeNull();
  await click(rowOfModel("whisper-tiny").getByRole("button", { name: "キャンセル" }));
  expect(fake.callsOf("cancel_model_download")).toEqual([{}]);

  markDownloaded(fake, "whisper-tiny");
  await act(async () => fake.fire("model-download-complete", "whisper-tiny"));
  expect(offlineModelWrites(fake)).toEqual(['"whisper-tiny"']);
  expect(selector("whisper-tiny").getAttribute("aria-checked")).toBe("true");
  expect(screen.queryByTestId("model-bar")).toBeNull();
  expect(rowOfModel("whisper-tiny").getByRole("button", { name: "削除" })).toBeTruthy();
  expect(downloadIn("whisper-base")!.disabled).toBe(false);

  await click(downloadIn("whisper-base")!);
  await progressOf(fake, "whisper-base", 100);
  markDownloaded(fake, "whisper-base");
  await act(async () => fake.fire("model-download-complete", "whisper-base"));
  expect(offlineModelWrites(fake)).toEqual(['"whisper-tiny"']);

  // An enabled selector chooses its model.
  await click(selector("whisper-base"));
  expect(offlineModelWrites(fake)).toEqual(['"whisper-tiny"', '"whisper-base"']);
});

it("deleting the chosen model falls back to the default, which then asks for a download", async () => {
  const fake = await renderScreen(AiEngineSettings, {
    settings: { ...OFFLINE, offlineModel: "whisper-small" },
    data: { downloadedModels: ["whisper-small", "whisper-tiny"] },
  });
  expect(screen.queryByText("使用前にダウンロードが必要です")).toBeNull();
  await click(rowOfModel("whisper-tiny").getByRole("button", { name: "削除" }));
  expect(offlineModelWrites(fake)).toEqual([]);
  await click(rowOfModel("whisper-small").getByRole("button", { name: "削除" }));
  expect(fake.callsOf("delete_model")).toEqual([{ modelId: "whisper-tiny" }, { modelId: "whisper-small" }]);
  expect(offlineModelWrites(fake)).toEqual(['"whisper-large-v3-turbo"']);
  expect(selector("whisper-large-v3-turbo").getAttribute("aria-checked")).toBe("true");
  expect(rowOfModel("whisper-large-v3-turbo").getByText("使用前にダウンロードが必要です")).toBeTruthy();
  expect(panel()).not.toBeNull();
});

it("a download that fails midway leaves no bar and offers Download again", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  let fail!: (e: string) => void;
  const fake = await renderScreen(AiEngineSettings, {
    settings: OFFLINE,
    answers: { download_model: () => new Promise((_, reject) => (fail = reject)) },
  });
  await click(downloadIn("whisper-small")!);
  await progressOf(fake, "whisper-small", 20);
  expect(screen.getByTestId("model-bar")).toBeTruthy();
  await act(async () => fail("モデルのダウンロードに失敗しました: connection reset"));
  expect(error).toHaveBeenCalledWith("Model download failed:", expect.objectContaining({ message: "モデルのダウンロードに失敗しました: connection reset" }));
  expect(screen.queryByTestId("model-bar")).toBeNull();
  expect(downloadIn("whisper-small")!.disabled).toBe(false);
  expect(fake.callsOf("list_models")).toHaveLength(1);
});

it("a download running before the mount shows its cancel button; a cancel event re-reads the list", async () => {
  const fake = await renderScreen(AiEngineSettings, { settings: OFFLINE, answers: {} });
  fake.data.models.find((m) => m.id === "whisper-medium")!.isDownloading = true;
  await act(async () => fake.fire("model-deleted", "whisper-tiny"));
  expect(rowOfModel("whisper-medium").getByRole("button", { name: "キャンセル" })).toBeTruthy();
  expect(downloadIn("whisper-tiny")!.disabled).toBe(true);
  expect(panel()).toBeNull();

  await progressOf(fake, "whisper-medium", 5);
  fake.data.models.find((m) => m.id === "whisper-medium")!.isDownloading = false;
  await act(async () => fake.fire("model-download-cancelled", "whisper-medium"));
  expect(screen.queryByTestId("model-bar")).toBeNull();
  expect(downloadIn("whisper-medium")!.disabled).toBe(false);
});

it.each([
  ["a GPU with memory", { available: true, name: "NVIDIA RTX 3060", vramMb: 12288 }, "GPU: NVIDIA RTX 3060 (12288 MB)"],
  ["an unnamed GPU", { available: true, name: null, vramMb: null }, "GPU: Available"],
  ["no GPU", { available: false, name: null, vramMb: null }, "CPU実行 (GPU未検出)"],
  ["a failed detection", { error: "boom" }, "GPU情報を取得できませんでした（CPUモードで動作します）"],
])("GPU line with %s", async (_, answer, text) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await renderScreen(AiEngineSettings, { settings: OFFLINE, answers: { detect_gpu: answer } });
  expect(screen.getByTestId("gpu-line").textContent).toBe(text);
});

it("keeps the old list when a re-read fails", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const fake = await renderScreen(AiEngineSettings, { settings: OFFLINE });
  fake.answers.list_models = { error: "boom" };
  await act(async () => fake.fire("model-deleted", "whisper-tiny"));
  expect(error).toHaveBeenCalledWith("Failed to load models:", expect.objectContaining({ message: "boom" }));
  expect(screen.getAllByTestId("model-row")).toHaveLength(8);
});

const selectIn = (sectionId: string) => screen.getByTestId(sectionId).querySelector("select") as HTMLSelectElement;
const hintIn = (sectionId: string) => within(screen.getByTestId(sectionId)).queryByTestId("api-key-hint");

it.each([
  ["no key", false, false, [true, true, true]],
  ["only the Gemini key", false, true, [true, false, false]],
  ["only the OpenAI key", true, false, [false, false, false]],
])("online selects with %s", async (_, openAi, gemini, disabled) => {
  const fake = await renderScreen(AiEngineSettings, {
    answers: { get_api_key_exists: openAi, get_gemini_api_key_exists: gemini },
  });
  const sections = ["transcription-section", "formatting-section", "translation-section"];
  // The transcription section's second select is the online model.
  const selects = [screen.getByTestId(sections[0]).querySelectorAll("select")[1], selectIn(sections[1]), selectIn(sections[2])];
  expect(selects.map((s) => s.disabled)).toEqual(disabled);
  expect(sections.map((s) => Boolean(hintIn(s)))).toEqual(disabled);
  if (!disabled[2]) {
    await act(async () => fireEvent.change(selects[2], { target: { value: "gemini-2.5-flash" } }));
    expect(fake.callsOf("update_setting")).toEqual([{ key: "online_translation_model", value: '"gemini-2.5-flash"' }]);
  }
});

it("writes the language and the three modes; an unknown translation mode shows neither block", async () => {
  const fake = await renderScreen(AiEngineSettings, { settings: { translationMode: "hybrid" } });
  const translation = screen.getByTestId("translation-section");
  expect(translation.querySelector("select")).toBeNull();
  await act(async () => fireEvent.change(screen.getByTestId("transcription-section").querySelector("select")!, { target: { value: "ko" } }));
  await click(within(screen.getByTestId("transcription-section")).getByRole("button", { name: "オフライン" }));
  await click(within(screen.getByTestId("formatting-section")).getByRole("button", { name: "オフライン" }));
  await click(within(translation).getByRole("button", { name: "オフライン" }));
  expect(fake.callsOf("update_setting")).toEqual([
    { key: "transcription_language", value: '"ko"' },
    { key: "transcription_mode", value: '"offline"' },
    { key: "output_rules_mode", value: '"offline"' },
    { key: "translation_mode", value: '"offline"' },
  ]);
  expect(screen.getByTestId("offline-format-model").textContent).toBe("gemma4:e4b");
  const offlineSelect = translation.querySelector("select")!;
  expect([...offlineSelect.options].map((o) => o.value)).toEqual(["translategemma", "translategemma:12b", "translategemma:27b"]);
});
