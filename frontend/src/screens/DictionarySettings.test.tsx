import { beforeEach, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import i18n from "../i18n";
import { installFakeBridge, type FakeBridge, type FakeConfig } from "../bridge/fake";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ToastHost } from "../components/Toast";
import { useDictionaryStore } from "../stores/dictionaryStore";
import { fileRead } from "../test-files";
import { DictionarySettings } from "./DictionarySettings";

const initial = useDictionaryStore.getState();
let fake: FakeBridge;

async function open(config: FakeConfig = {}) {
  fake = installFakeBridge(config);
  render(
    <>
      <DictionarySettings />
      <ConfirmDialog />
      <ToastHost />
    </>,
  );
  await act(async () => {});
}

beforeEach(async () => {
  await i18n.changeLanguage("en");
  useDictionaryStore.setState(initial, true);
});

const entry = (id: string, reading: string, display: string) => ({
  id,
  reading,
  display,
  createdAt: "2025-03-01T23:59:59Z",
});
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const readingField = () => screen.getByPlaceholderText("Reading (e.g., ore vani)") as HTMLInputElement;
const displayField = () => screen.getByPlaceholderText("Display (e.g., Orevani)") as HTMLInputElement;

/** Chooses a file and answers the mode question with `answer`. */
async function importFile(text: string, answer: (dialog: HTMLElement) => void) {
  const read = fileRead();
  fireEvent.change(screen.getByTestId("import-file"), { target: { files: [new File([text], "dict.csv")] } });
  const dialog = await screen.findByRole("dialog");
  expect(dialog.textContent).toContain("Overwrite entries with duplicate readings?");
  expect(dialog.querySelector("p")?.textContent).toBe(
    "Overwrite entries with duplicate readings?\n\nOK = Overwrite / Cancel = Skip",
  );
  await act(async () => {
    answer(dialog);
    await read;
  });
}

it.each([
  ["OK", "overwrite", () => fireEvent.click(button("OK"))],
  ["Cancel", "skip", () => fireEvent.click(button("Cancel"))],
  ["Escape", "skip", () => fireEvent.keyDown(window, { key: "Escape" })],
  ["a click beside the dialog", "skip", (d: HTMLElement) => fireEvent.mouseDown(d.parentElement!)],
])("the mode question answered with %s imports in mode %s", async (_, mode, answer) => {
  await open({ data: { dictionary: [entry("d1", "おればに", "Old")] } });
  await importFile("おればに,Orevani\r\nてすと,Test\r\n", answer);
  expect(fake.callsOf("import_dictionary_csv")).toEqual([
    { csvContent: "おればに,Orevani\r\nてすと,Test\r\n", mode },
  ]);
  expect(screen.getByText(mode === "overwrite" ? "Orevani" : "Old")).toBeTruthy();
  expect(screen.getByText("Test")).toBeTruthy();
});

it("asks also for an empty file, then sends nothing; the same file can be chosen again", async () => {
  await open();
  await importFile("", () => fireEvent.click(button("OK")));
  expect(fake.callsOf("import_dictionary_csv")).toEqual([]);
  expect((screen.getByTestId("import-file") as HTMLInputElement).value).toBe("");
  await importFile("a,b", () => fireEvent.click(button("OK")));
  expect(fake.callsOf("import_dictionary_csv")).toHaveLength(1);
});

it("changes nothing when the core refuses the import", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await open({ data: { dictionary: [entry("d1", "a", "A")] } });
  fake.answers.import_dictionary_csv = { error: "database is locked" };
  await importFile("b,B", () => fireEvent.click(button("OK")));
  expect(error).toHaveBeenCalledWith("Dictionary import failed:", "database is locked");
  expect(screen.getAllByRole("row")).toHaveLength(2);
  error.mockRestore();
});

it("adds the trimmed pair on Enter in either field and empties both; blanks cannot be added", async () => {
  await open();
  fireEvent.change(readingField(), { target: { value: "  " } });
  fireEvent.change(displayField(), { target: { value: "Orevani" } });
  expect(button("Add").disabled).toBe(true);
  await act(async () => fireEvent.keyDown(displayField(), { key: "Enter" }));
  expect(fake.callsOf("add_dictionary_entry")).toEqual([]);

  fireEvent.change(readingField(), { target: { value: " おればに " } });
  await act(async () => fireEvent.keyDown(readingField(), { key: "Enter" }));
  expect(fake.callsOf("add_dictionary_entry")).toEqual([{ reading: "おればに", display: "Orevani" }]);
  expect(readingField().value).toBe("");
  expect(displayField().value).toBe("");
  const cells = screen.getAllByRole("cell").map((c) => c.textContent);
  expect(cells.slice(0, 3)).toEqual(["おればに", "Orevani", "2025-03-01"]);
});

it("empties the fields even when the core refuses the entry", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await open();
  fireEvent.change(readingField(), { target: { value: "r".repeat(257) } });
  fireEvent.change(displayField(), { target: { value: "D" } });
  await act(async () => fireEvent.click(button("Add")));
  expect(error).toHaveBeenCalledWith("Dictionary entry add failed:", "読みは256文字以内で入力してください");
  expect(readingField().value).toBe("");
  expect(screen.getByText("No dictionary entries")).toBeTruthy();
  error.mockRestore();
});

it("exports the core's CSV under the dictionary file name; a failed export saves nothing", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await open({ data: { dictionary: [entry("d1", "a", "x, y"), entry("d2", "b", "B")] } });
  await act(async () => fireEvent.click(button("Export")));
  expect(fake.callsOf("save_text_file")).toEqual([
    { defaultName: "Orevani_dictionary.csv", content: 'a,"x, y"\nb,B\n', filterName: "CSV", filterExtensions: ["csv"] },
  ]);
  fake.answers.export_dictionary_csv = { error: "disk I/O error" };
  await act(async () => fireEvent.click(button("Export")));
  expect(error).toHaveBeenCalledWith("Dictionary export failed:", "disk I/O error");
  expect(fake.callsOf("save_text_file")).toHaveLength(1);
  error.mockRestore();
});

it("shows a failed save or a failed export as an error; a cancelled dialog shows nothing", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await open({ data: { dictionary: [entry("d1", "a", "A")] } });
  const toasts = () => screen.queryAllByRole("status").map((t) => [t.getAttribute("data-toast"), t.textContent]);
  fake.answers.save_text_file = false;
  await act(async () => fireEvent.click(button("Export")));
  expect(toasts()).toEqual([]);
  fake.answers.save_text_file = { error: "ファイル保存に失敗: Permission denied" };
  await act(async () => fireEvent.click(button("Export")));
  expect(toasts()).toEqual([["error", "Export failed: ファイル保存に失敗: Permission denied"]]);
  fake.answers.export_dictionary_csv = { error: "disk I/O error" };
  await act(async () => fireEvent.click(button("Export")));
  expect(toasts()).toEqual([
    ["error", "Export failed: ファイル保存に失敗: Permission denied"],
    ["error", "Export failed: disk I/O error"],
  ]);
  expect(fake.callsOf("save_text_file")).toHaveLength(2);
  error.mockRestore();
});

it("deletes one entry or all only after a confirmation; without entries Export and Delete All are off", async () => {
  await open({ data: { dictionary: [entry("d1", "a", "A"), entry("d2", "b", "B")] } });
  fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[1]);
  expect(screen.getByRole("dialog").textContent).toContain("Delete this dictionary entry?");
  await act(async () => fireEvent.click(button("OK")));
  expect(fake.callsOf("delete_dictionary_entry")).toEqual([{ id: "d2" }]);

  fireEvent.click(button("Delete All"));
  expect(screen.getByRole("dialog").textContent).toContain("Delete all dictionary entries? This action cannot be undone.");
  await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
  expect(fake.callsOf("clear_dictionary")).toEqual([]);
  fireEvent.click(button("Delete All"));
  await act(async () => fireEvent.click(button("OK")));
  expect(fake.callsOf("clear_dictionary")).toEqual([{}]);
  expect(screen.getByText("No dictionary entries")).toBeTruthy();
  expect(button("Export").disabled).toBe(true);
  expect(button("Delete All").disabled).toBe(true);
});
