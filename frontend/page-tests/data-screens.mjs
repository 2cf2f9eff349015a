// Page tests of the rules, dictionary and history screens; run by scripts/page-tests.mjs.
import assert from "node:assert/strict";
import { callsOf, until } from "./tests.mjs";

const fakeData = (page) => page.evaluate(() => window.__fake.data);
const rowTexts = (page, selector) => page.locator(selector).allTextContents();

function mainWindow(settings = {}, data = {}) {
  const answers = { get_api_key_exists: true, get_gemini_api_key_exists: false };
  return { label: "main", settings: { language: "en", ...settings }, data, answers };
}

async function openTab(open, id, fake, options) {
  const page = await open("", fake, options);
  await page.locator(`[data-tab-id="${id}"]`).click();
  return page;
}

const rule = (id, content) => ({ id, content, sortOrder: 1, createdAt: "2025-03-01T23:59:59Z" });

function historyEntries(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: `e${i}`,
    originalText: i === 3 ? "Meeting at Noon, <b>room</b> 4" : `note number ${i}`,
    translatedText: null,
    outputText: i === 3 ? "Final: meeting at noon" : `note number ${i}`,
    transcriptionLanguage: "en",
    outputLanguage: null,
    transcriptionMode: i % 2 ? "offline" : "online",
    transcriptionModel: "whisper-tiny",
    durationMs: 1500,
    createdAt: "2025-01-02T03:04:05Z",
  }));
}

const ROWS = '[role="table"] [role="row"]:not(:first-child)';

export const tests = [
  {
    name: "output rules: with formatting off the rules section ignores the pointer",
    async run({ open }) {
      const page = await openTab(open, "outputRules", mainWindow({ outputRulesEnabled: false }, { rules: [rule("r1", "Be brief")] }));
      await until(() => page.getByTestId("formatting-status").textContent(), "Text formatting is disabled", "status");
      await until(() => rowTexts(page, ROWS), ["Be brief2025-03-01"], "rows");
      for (const name of ["Delete All", "Import", "Export"]) {
        const box = await page.getByRole("button", { name }).boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      }
      const row = page.locator(ROWS).first();
      const rowBox = await row.boundingBox();
      await page.mouse.move(rowBox.x + 10, rowBox.y + rowBox.height / 2);
      const del = await row.getByRole("button").boundingBox();
      await page.mouse.click(del.x + del.width / 2, del.y + del.height / 2);
      assert.equal(await page.getByRole("dialog").count(), 0, "no confirmation opened");
      assert.equal(await page.locator("section button:focus").count(), 0);
      assert.ok(await page.getByRole("switch").isEnabled(), "the switch stays usable");
    },
  },
  {
    name: "output rules: a CRLF file imports in order, the export writes LF lines",
    async run({ open }) {
      const page = await openTab(open, "outputRules", mainWindow({ outputRulesEnabled: true, outputRulesModel: "gpt-4.1-mini" }));
      await until(() => page.getByTestId("formatting-status").textContent(), "Online model: gpt-4.1-mini", "status");
      await page.getByText("No common rules added yet").waitFor();
      await page.getByTestId("import-file").setInputFiles({
        name: "rules.csv",
        mimeType: "text/csv",
        buffer: Buffer.from("Add punctuation\r\n\r\n  a, b, c  \r\nUse polite Japanese\r\n"),
      });
      await until(
        () => rowTexts(page, `${ROWS} [role="cell"]:first-child`),
        ["Add punctuation", "a, b, c", "Use polite Japanese"],
        "imported rules",
      );
      await page.getByRole("button", { name: "Export" }).click();
      await until(
        async () => (await fakeData(page)).savedFiles,
        [
          {
            defaultName: "Orevani_rules.csv",
            content: "Add punctuation\na, b, c\nUse polite Japanese",
            filterName: "CSV",
            filterExtensions: ["csv"],
          },
        ],
        "saved file",
      );
    },
  },
  {
    name: "dictionary: Escape at the import question skips known readings; an empty file sends nothing",
    locale: "ja-JP",
    async run({ open }) {
      const page = await openTab(
        open,
        "dictionary",
        mainWindow({ language: "ja" }, { dictionary: [{ id: "d1", reading: "おればに", display: "Old", createdAt: "2025-03-01T23:59:59Z" }] }),
      );
      await until(() => page.locator("main h1").textContent(), "辞書設定", "heading");
      const choose = (text) =>
        page.getByTestId("import-file").setInputFiles({ name: "dict.csv", mimeType: "text/csv", buffer: Buffer.from(text) });
      await choose("おればに,Orevani\nてすと,Test\n");
      const dialog = page.getByRole("dialog");
      await until(
        () => dialog.locator("p").textContent(),
        "既存の読みと重複するエントリがある場合、上書きしますか？\n\n「OK」= 上書き / 「キャンセル」= スキップ",
        "question",
      );
      await page.keyboard.press("Escape");
      await until(() => callsOf(page, "import_dictionary_csv"), [{ csvContent: "おればに,Orevani\nてすと,Test\n", mode: "skip" }], "import");
      await until(() => rowTexts(page, `${ROWS} [role="cell"]:nth-child(2)`), ["Old", "Test"], "displays");

      await choose("");
      await dialog.getByRole("button", { name: "OK" }).click();
      await until(() => dialog.count(), 0, "question closed");
      assert.equal((await callsOf(page, "import_dictionary_csv")).length, 1, "an empty file sends nothing");
    },
  },
  {
    name: "history: pages of 20, debounced search with highlight, copy of the final text, Tokyo time",
    timezoneId: "Asia/Tokyo",
    async run({ open }) {
      const page = await openTab(open, "history", mainWindow({}, { history: historyEntries(25) }), { clock: true });
      const rows = page.getByTestId("history-row");
      await until(() => rows.count(), 20, "first page");
      await until(() => page.getByTestId("page-label").textContent(), "1 / 2 pages", "pager");
      assert.equal(await page.getByTestId("total-count").textContent(), "25 entries");
      assert.match(await rows.first().textContent(), /^01\/02 12:04whisper-tiny/);
      assert.equal(await rows.first().getByTestId("duration").textContent(), "2sec");
      await page.getByRole("button", { name: "Next" }).click();
      await until(() => rows.count(), 5, "second page");

      const field = page.getByPlaceholder("Search...");
      await page.clock.pauseAt(Date.now() + 1000);
      await field.fill("noon, <b>");
      await page.clock.runFor(299);
      assert.deepEqual(await callsOf(page, "search_history"), [], "not before 300 ms");
      await page.clock.runFor(1);
      await until(() => callsOf(page, "search_history"), [{ query: "noon, <b>", offset: 0, limit: 20 }], "search");
      await until(() => rows.count(), 1, "one hit");
      assert.deepEqual(await rows.locator("mark").allTextContents(), ["Noon, <b>"]);
      assert.equal(await rows.locator("b").count(), 0, "markup in the text stays text");

      await rows.first().hover();
      await rows.first().getByRole("button", { name: "Copy" }).click();
      await until(() => page.evaluate(() => navigator.clipboard.readText()), "Final: meeting at noon", "clipboard");

      await page.getByTestId("search-clear").click();
      await until(() => rows.count(), 20, "all again");
      assert.equal(await field.inputValue(), "");
    },
  },
];
