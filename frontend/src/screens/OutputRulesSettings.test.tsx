import { beforeEach, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import i18n from "../i18n";
import { installFakeBridge, type FakeBridge, type FakeConfig } from "../bridge/fake";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { useRulesStore } from "../stores/rulesStore";
import { useSettingsStore } from "../stores/settingsStore";
import { chooseFile } from "../test-files";
import { OutputRulesSettings } from "./OutputRulesSettings";

const initialRules = useRulesStore.getState();
let fake: FakeBridge;

async function open(config: FakeConfig = {}, settings: Record<string, unknown> = { outputRulesEnabled: true }) {
  fake = installFakeBridge({ ...config, settings: { language: "en", ...settings, ...config.settings } });
  await useSettingsStore.getState().loadSettings();
  render(
    <>
      <OutputRulesSettings />
      <ConfirmDialog />
    </>,
  );
  await act(async () => {});
}

beforeEach(async () => {
  await i18n.changeLanguage("en");
  useRulesStore.setState(initialRules, true);
  useSettingsStore.setState({ settings: null, isLoading: true });
});

const rule = (id: string, content: string) => ({ id, content, sortOrder: 1, createdAt: "2025-03-01T23:59:59Z" });
const status = () => screen.getByTestId("formatting-status");
const importText = (text: string) => chooseFile(screen.getByTestId("import-file"), text, "rules.csv");

it.each([
  ["off", { outputRulesEnabled: false }, { openAiKey: true, geminiKey: true }, "disabled", "Text formatting is disabled"],
  ["offline, no keys", { outputRulesEnabled: true, outputRulesMode: "offline", offlineOutputRulesModel: "gemma4:e4b" },
    { openAiKey: false, geminiKey: false }, "offline", "Offline model: gemma4:e4b"],
  ["gpt with the OpenAI key", { outputRulesEnabled: true, outputRulesModel: "gpt-4.1-mini" }, { openAiKey: true, geminiKey: false },
    "online", "Online model: gpt-4.1-mini"],
  ["gpt without the OpenAI key", { outputRulesEnabled: true, outputRulesModel: "gpt-4.1-mini" }, { openAiKey: false, geminiKey: true },
    "noApiKey", "API key is not configured (set it in AI Models settings)"],
  ["gemini without the Gemini key", { outputRulesEnabled: true, outputRulesModel: "gemini-2.5-flash" },
    { openAiKey: true, geminiKey: false }, "noApiKey", "API key is not configured (set it in AI Models settings)"],
  ["gemini with the Gemini key", { outputRulesEnabled: true, outputRulesModel: "gemini-2.5-flash" },
    { openAiKey: false, geminiKey: true }, "online", "Online model: gemini-2.5-flash"],
])("status line: %s", async (_, settings, keys, kind, text) => {
  await open({ answers: { get_api_key_exists: keys.openAiKey, get_gemini_api_key_exists: keys.geminiKey } }, settings);
  expect(status().dataset.kind).toBe(kind);
  expect(status().textContent).toBe(text);
  expect(fake.callsOf("get_api_key_exists")).toHaveLength(1);
  expect(fake.callsOf("get_gemini_api_key_exists")).toHaveLength(1);
});

it("keeps a key flag true when its question fails", async () => {
  await open({ answers: { get_api_key_exists: { error: "keyring locked" }, get_gemini_api_key_exists: false } }, {
    outputRulesEnabled: true,
    outputRulesModel: "gpt-4.1-mini",
  });
  expect(status().dataset.kind).toBe("online");
});

it("writes format_enabled from the switch; the rules section is inert while formatting is off", async () => {
  await open({ data: { rules: [rule("r1", "Be polite")] } }, { outputRulesEnabled: false });
  const section = screen.getByTestId("rules-section");
  expect(section.hasAttribute("inert")).toBe(true);
  expect(section.className).toContain("pointer-events-none");
  expect(section.className).toContain("opacity-50");
  expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("false");

  await act(async () => fireEvent.click(screen.getByRole("switch")));
  expect(fake.callsOf("update_setting")).toEqual([{ key: "format_enabled", value: "true" }]);
  expect(fake.callsOf("rebuild_tray_menu")).toHaveLength(1);
});

it("adds the trimmed rule on Enter, empties the field even when the core refuses it", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await open();
  const field = screen.getByPlaceholderText("e.g., Add proper punctuation") as HTMLInputElement;
  const add = screen.getByRole("button", { name: "Add" }) as HTMLButtonElement;
  fireEvent.change(field, { target: { value: "   " } });
  expect(add.disabled).toBe(true);
  fireEvent.change(field, { target: { value: "  Use polite Japanese  " } });
  await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
  expect(fake.callsOf("add_rule")).toEqual([{ content: "Use polite Japanese" }]);
  expect(screen.getByText("Use polite Japanese")).toBeTruthy();
  expect(screen.getByText("2025-03-01")).toBeTruthy();
  expect(field.value).toBe("");

  fireEvent.change(field, { target: { value: "x".repeat(1001) } });
  await act(async () => fireEvent.click(add));
  expect(error).toHaveBeenCalledWith("Rule add failed:", "ルールは1000文字以内で入力してください");
  expect(field.value).toBe("");
  expect(fake.data.rules).toHaveLength(1);
  error.mockRestore();
});

it.each([
  ["LF", "Add punctuation\n\n a, b, c \nBe brief\n"],
  ["CRLF", "Add punctuation\r\n\r\n a, b, c \r\nBe brief\r\n"],
])("imports a %s file line by line in file order, commas kept", async (_, text) => {
  await open();
  await importText(text);
  expect(fake.callsOf("add_rule")).toEqual([{ content: "Add punctuation" }, { content: "a, b, c" }, { content: "Be brief" }]);
  expect(fake.data.rules.map((r) => r.content)).toEqual(["Add punctuation", "a, b, c", "Be brief"]);
  expect((screen.getByTestId("import-file") as HTMLInputElement).value).toBe("");
});

it("adds nothing from a file of blank lines; a refused line is skipped and the rest still added", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await open();
  await importText("\r\n   \n");
  expect(fake.callsOf("add_rule")).toEqual([]);
  await importText(`first\n${"x".repeat(1001)}\nlast`);
  expect(fake.data.rules.map((r) => r.content)).toEqual(["first", "last"]);
  expect(error).toHaveBeenCalledWith("Rule add failed:", "ルールは1000文字以内で入力してください");
  error.mockRestore();
});

it("exports the rules joined by LF with the CSV filter and the rules file name", async () => {
  await open({ data: { rules: [rule("r1", "a, b"), rule("r2", "second")] } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Export" })));
  expect(fake.callsOf("save_text_file")).toEqual([
    { defaultName: "Orevani_rules.csv", content: "a, b\nsecond", filterName: "CSV", filterExtensions: ["csv"] },
  ]);
});

it("shows the empty note and disables Export and Delete All without rules", async () => {
  await open();
  expect(screen.getByText("No common rules added yet")).toBeTruthy();
  expect(screen.getByText("例: 「句読点を正しく付ける」「敬語に統一する」")).toBeTruthy();
  expect((screen.getByRole("button", { name: "Export" }) as HTMLButtonElement).disabled).toBe(true);
  expect((screen.getByRole("button", { name: "Delete All" }) as HTMLButtonElement).disabled).toBe(true);
});

it("deletes one rule or all of them only after a confirmation", async () => {
  await open({ data: { rules: [rule("r1", "one"), rule("r2", "two")] } });
  fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]);
  expect(screen.getByRole("dialog").textContent).toContain("Delete this rule?");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
  expect(fake.callsOf("delete_rule")).toEqual([]);
  fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "OK" })));
  expect(fake.callsOf("delete_rule")).toEqual([{ id: "r1" }]);
  expect(screen.queryByText("one")).toBeNull();

  fireEvent.click(screen.getByRole("button", { name: "Delete All" }));
  expect(screen.getByRole("dialog").textContent).toContain("Delete all rules? This action cannot be undone.");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "OK" })));
  expect(fake.callsOf("clear_rules")).toEqual([{}]);
  expect(screen.getByText("No common rules added yet")).toBeTruthy();
});

it("keeps the last list when a reload fails", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await open({ data: { rules: [rule("r1", "kept")] } });
  fake.answers.list_rules = { error: "disk I/O error" };
  await act(async () => useRulesStore.getState().loadRules());
  expect(screen.getByText("kept")).toBeTruthy();
  expect(error).toHaveBeenCalledWith("Rules load failed:", "disk I/O error");
  error.mockRestore();
});

it("draws nothing until the settings are loaded", async () => {
  fake = installFakeBridge();
  const { container } = render(<OutputRulesSettings />);
  await act(async () => {});
  expect(container.textContent).toBe("");
  expect(fake.callsOf("list_rules")).toHaveLength(1);
});
