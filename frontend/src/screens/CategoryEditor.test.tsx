import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import i18n from "../i18n";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { formatCategory } from "../bridge/fakeData";
import type { CategoryOverrides, FormatCategory } from "../bindings/commands";
import { MainWindow } from "../components/MainWindow";
import { useFormatCategoryStore } from "../stores/formatCategoryStore";
import { useSettingsStore } from "../stores/settingsStore";
import { AppCategorySettings } from "./AppCategorySettings";
import { fullOverrides } from "./CategoryEditor";

const initial = useFormatCategoryStore.getState();
let fake: FakeBridge;

beforeEach(async () => {
  await i18n.changeLanguage("en");
  useFormatCategoryStore.setState(initial, true);
  useSettingsStore.setState({ settings: null, isLoading: true });
  vi.useFakeTimers();
});
afterEach(async () => {
  // An editor closed with a change waiting saves it; let that finish while the fake is still there.
  cleanup();
  await act(async () => {});
  vi.useRealTimers();
});

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const overrides = (o: Partial<CategoryOverrides>) => fullOverrides(o as CategoryOverrides);
const EMAIL = formatCategory({ id: "email", name: "Email", processPatterns: ["outlook"], formatPrompt: "a\n\n  \nb", sortOrder: 1 });

/** Opens the screen on the fake and the editor of `category`; `inWindow` mounts the whole main window. */
async function edit(category: FormatCategory, { formatting = true, inWindow = false } = {}) {
  fake = installFakeBridge({ settings: { language: "en", outputRulesEnabled: formatting }, data: { categories: [category] } });
  if (inWindow) {
    render(<MainWindow />);
    await wait(0);
    fireEvent.click(screen.getByText("Per-App Settings"));
  } else {
    await useSettingsStore.getState().loadSettings();
    render(<AppCategorySettings />);
  }
  await wait(0);
  fireEvent.click(screen.getByRole("button", { name: "Edit" }));
  await wait(0);
}

const updates = () => fake.callsOf("update_format_category").map((a) => a.category as FormatCategory);
const status = () => screen.queryByTestId("save-status")?.textContent ?? "";
const chips = (testId: string) => within(screen.getByTestId(testId)).queryAllByTestId("chip").map((c) => c.textContent);
const chipField = (testId: string) => within(screen.getByTestId(testId)).getAllByRole("textbox").at(-1) as HTMLInputElement;
const type = (field: HTMLElement, value: string, key?: string) => {
  fireEvent.change(field, { target: { value } });
  if (key) fireEvent.keyDown(field, { key });
};
const ruleField = () => screen.getByPlaceholderText("Enter a rule and press Enter to add...");
/** Chooses a file in the rules' import; the reader's callbacks run on the fake clock. */
async function importText(text: string) {
  const input = screen.getByTestId("import-file") as HTMLInputElement;
  fireEvent.change(input, { target: { files: [new File([text], "rules.csv")] } });
  await wait(1);
  await wait(1);
  expect(input.value).toBe("");
}
const title = () => screen.getByRole("heading", { level: 1 }).textContent;

it("Back without a change sends one update of the unchanged values, blank rule lines dropped", async () => {
  await edit(EMAIL);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Back" })));
  expect(updates()).toEqual([{ ...EMAIL, formatPrompt: "a\nb", overrides: null }]);
  expect(title()).toBe("Per-App Settings");
});

it("saves once, 600 ms after the last of three quick changes; Saved shows for 2 s", async () => {
  await edit(EMAIL);
  type(ruleField(), "Be polite", "Enter");
  await wait(300);
  type(chipField("process-names"), "thunderbird", "Enter");
  await wait(300);
  fireEvent.click(document.querySelector('[data-icon="briefcase"]')!);
  await wait(599);
  expect(updates()).toEqual([]);
  expect(status()).toBe("Saving...");
  await wait(1);
  expect(updates()).toEqual([
    {
      ...EMAIL,
      processPatterns: ["outlook", "thunderbird"],
      formatPrompt: "a\nb\nBe polite",
      overrides: overrides({ icon: "briefcase" }),
    },
  ]);
  expect(status()).toBe("Saved");
  await wait(1999);
  expect(status()).toBe("Saved");
  await wait(1);
  expect(status()).toBe("");
});

it("adds a name on a comma, ignores it again in other letter case; Backspace removes the last chip only in an empty field", async () => {
  await edit(EMAIL);
  const field = chipField("process-names");
  type(field, " Slack ", ",");
  expect(chips("process-names")).toEqual(["outlook", "Slack"]);
  expect(field.value).toBe("");
  type(field, "SLACK", "Enter");
  type(field, "Outlook", ",");
  expect(chips("process-names")).toEqual(["outlook", "Slack"]);
  expect(field.value).toBe("");

  type(field, "ab");
  expect(fireEvent.keyDown(field, { key: "Backspace" })).toBe(true);
  expect(chips("process-names")).toEqual(["outlook", "Slack"]);
  type(field, "", "Backspace");
  expect(chips("process-names")).toEqual(["outlook"]);

  await wait(600);
  expect(updates().map((c) => c.processPatterns)).toEqual([["outlook"]]);
});

it("a chip edited to nothing is removed; edited to another chip's text both stay; Escape puts the value back", async () => {
  await edit({ ...EMAIL, browserKeywords: ["gmail", "teams", "notion"] });
  const editChip = (i: number, value: string, key: string) => {
    const pill = within(screen.getByTestId("browser-keywords")).getAllByTestId("chip")[i];
    fireEvent.doubleClick(within(pill).getByTitle("Double-click to edit"));
    const input = within(screen.getByTestId("browser-keywords")).getAllByRole("textbox")[0];
    type(input, value, key);
    if (key === "Enter") fireEvent.blur(input);
  };
  editChip(0, "   ", "Enter");
  expect(chips("browser-keywords")).toEqual(["teams", "notion"]);
  editChip(1, "Teams", "Enter");
  expect(chips("browser-keywords")).toEqual(["teams", "Teams"]);
  editChip(0, "slack", "Escape");
  expect(chips("browser-keywords")).toEqual(["teams", "Teams"]);
  fireEvent.click(within(screen.getByTestId("browser-keywords")).getAllByRole("button", { name: "×" })[0]);
  expect(chips("browser-keywords")).toEqual(["Teams"]);
});

it("clicking the icon already shown stores it as an override", async () => {
  await edit(EMAIL);
  const mail = document.querySelector('[data-icon="mail"]')!;
  expect(mail.getAttribute("aria-pressed")).toBe("true");
  fireEvent.click(mail);
  await wait(600);
  expect(updates()[0].overrides).toEqual(overrides({ icon: "mail" }));
});

it("every override back to the common setting saves overrides as null", async () => {
  await edit({ ...EMAIL, overrides: overrides({ transcriptionMode: "online", onlineModel: "whisper-1", translationEnabled: false }) });
  const advanced = within(screen.getByTestId("advanced"));
  fireEvent.change(advanced.getByDisplayValue("whisper-1"), { target: { value: "" } });
  for (const button of advanced.getAllByRole("button", { name: "Use common setting" }).slice(0, 2)) fireEvent.click(button);
  await wait(600);
  expect(updates().at(-1)!.overrides).toBeNull();
});

it("a model hidden by the common mode stays stored and shows again", async () => {
  await edit({ ...EMAIL, overrides: overrides({ transcriptionMode: "online", onlineModel: "whisper-1" }) });
  const advanced = within(screen.getByTestId("advanced"));
  fireEvent.click(advanced.getAllByRole("button", { name: "Use common setting" })[0]);
  expect(advanced.queryByDisplayValue("whisper-1")).toBeNull();
  await wait(600);
  expect(updates()[0].overrides).toEqual(overrides({ onlineModel: "whisper-1" }));
  fireEvent.click(advanced.getAllByRole("button", { name: "Online" })[0]);
  expect(advanced.getByDisplayValue("whisper-1")).toBeTruthy();
});

it("exports the rules as Orevani_<id>_rules.csv; a file of blank lines imports nothing", async () => {
  await edit(EMAIL);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Export" })));
  expect(fake.data.savedFiles).toEqual([
    { defaultName: "Orevani_email_rules.csv", content: "a\nb", filterName: "CSV", filterExtensions: ["csv"] },
  ]);

  await importText("\r\n  \n\n");
  await wait(600);
  expect(status()).toBe("");
  expect(updates()).toEqual([]);
  await importText(" one \r\n\r\ntwo\n");
  await wait(600);
  expect(updates().map((c) => c.formatPrompt)).toEqual(["a\nb\none\ntwo"]);
});

it("the switch saves at once with only enabled changed; waiting changes follow 600 ms after the last", async () => {
  await edit(EMAIL);
  type(chipField("process-names"), "slack", "Enter");
  await wait(300);
  await act(async () => fireEvent.click(screen.getByRole("switch")));
  expect(updates()).toEqual([{ ...EMAIL, enabled: false }]);
  await wait(300);
  expect(updates()).toHaveLength(2);
  expect(updates()[1]).toMatchObject({ enabled: false, processPatterns: ["outlook", "slack"] });
});

it("shows a refused save as an error, never as Saved; Back then stays with the edits", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await edit(EMAIL);
  type(ruleField(), "r".repeat(2001), "Enter");
  await wait(600);
  expect(status()).toBe("Save failed: フォーマットプロンプトは2000文字以内で入力してください");
  await wait(2000);
  expect(status()).toContain("Save failed");
  expect(fake.data.categories[0].formatPrompt).toBe(EMAIL.formatPrompt);

  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Back" })));
  expect(title()).toBe("Email Settings");
  expect(status()).toContain("Save failed");
  error.mockRestore();
});

it.each([
  ["another tab is chosen", () => fireEvent.click(screen.getByText("Dictionary"))],
  ["the settings are reloaded from the tray", () => fake.fire("settings-changed", "translation_enabled")],
  ["the category vanishes", () => {
    fake.data.categories = [];
    void useFormatCategoryStore.getState().loadCategories();
  }],
])("a change waiting for its autosave is saved when %s", async (_, close) => {
  await edit(EMAIL, { inWindow: true });
  type(chipField("process-names"), "slack", "Enter");
  await wait(100);
  await act(async () => close());
  expect(updates().map((c) => c.processPatterns)).toEqual([["outlook", "slack"]]);
  await wait(1000);
  expect(updates()).toHaveLength(1);
});

it("with formatting off, everything but Back is disabled and the values still show", async () => {
  await edit({ ...EMAIL, overrides: overrides({ transcriptionMode: "online", onlineModel: "whisper-1" }) }, { formatting: false });
  const enabled = screen.getAllByRole("button").filter((b) => !(b as HTMLButtonElement).disabled);
  expect(enabled.map((b) => b.textContent)).toEqual(["Back"]);
  for (const field of screen.getAllByRole("textbox")) expect((field as HTMLInputElement).disabled).toBe(true);
  expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
  expect(chips("process-names")).toEqual(["outlook"]);
  expect((screen.getByDisplayValue("whisper-1") as HTMLSelectElement).disabled).toBe(true);
});

it("the process picker lists the answer with a filter; names already there are muted and cannot be chosen", async () => {
  await edit(EMAIL);
  fake.answers.get_running_processes = ["Outlook", "firefox-esr", "code"];
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Select from Running" })));
  const picker = within(screen.getByTestId("picker"));
  expect((picker.getByText("Outlook").closest("button") as HTMLButtonElement).disabled).toBe(true);
  expect(picker.getByText("✓")).toBeTruthy();
  type(picker.getByPlaceholderText("Filter processes..."), "FIRE");
  fireEvent.click(picker.getByText("firefox-esr"));
  expect(chips("process-names")).toEqual(["outlook", "firefox-esr"]);
  expect(screen.getByTestId("picker")).toBeTruthy();
  type(picker.getByPlaceholderText("Filter processes..."), "zzz");
  expect(picker.getByText("No processes found")).toBeTruthy();
  fireEvent.click(picker.getByRole("button", { name: "Cancel" }));
  expect(screen.queryByTestId("picker")).toBeNull();
});

it("the pickers show their empty texts for this platform's answer and nothing on an error answer", async () => {
  await edit(EMAIL);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Check Browsers" })));
  expect(within(screen.getByTestId("picker")).getByText("No browser windows found")).toBeTruthy();
  fireEvent.click(within(screen.getByTestId("picker")).getByRole("button", { name: "Cancel" }));
  fake.answers.get_running_processes = { error: "not available" };
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Select from Running" })));
  expect(screen.queryByTestId("picker")).toBeNull();
});
