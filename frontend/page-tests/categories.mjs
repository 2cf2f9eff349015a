// Page tests of the format categories screen and its editor; run by scripts/page-tests.mjs.
import assert from "node:assert/strict";
import { callsOf, until } from "./tests.mjs";

const category = (id, name, sortOrder, fields = {}) => ({
  id,
  name,
  enabled: true,
  processPatterns: [],
  browserKeywords: [],
  formatPrompt: "",
  overrides: null,
  sortOrder,
  createdAt: "2025-03-01T23:59:59Z",
  ...fields,
});
const THREE = [category("email", "Email", 1), category("chat", "Chat", 2), category("code", "Code", 3)];

async function openCategories(open, { categories = THREE, answers = {}, clock = false } = {}) {
  const fake = { label: "main", settings: { language: "en", outputRulesEnabled: true }, data: { categories }, answers };
  const page = await open("", fake, { clock });
  await page.locator('[data-tab-id="appCategory"]').click();
  await until(() => cardIds(page), categories.map((c) => c.id), "cards");
  return page;
}

const cardIds = (page) =>
  page.locator('[data-testid="category-card"]').evaluateAll((cards) => cards.map((c) => c.dataset.id));
const storedOrder = (page) =>
  page.evaluate(() => [...window.__fake.data.categories].sort((a, b) => a.sortOrder - b.sortOrder).map((c) => c.id));

async function handleCentre(page, index) {
  const box = await page.getByTestId("drag-handle").nth(index).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** Presses the handle of card `from`, moves the pointer to the handle of card `to` (or by `by`), releases. */
async function drag(page, from, { to, by }) {
  const start = await handleCentre(page, from);
  const end = to === undefined ? { x: start.x + by.x, y: start.y + by.y } : await handleCentre(page, to);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(end.x, end.y, { steps: 12 });
  await page.mouse.up();
}

export const tests = [
  {
    name: "categories: a press moved 4 px or less moves nothing; dragging the third card onto the first reorders",
    async run({ open }) {
      const page = await openCategories(open);
      const dragging = () => page.locator('[data-dragging="true"]').count();
      await page.getByTestId("drag-handle").nth(2).click();
      const start = await handleCentre(page, 2);
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(start.x + 3, start.y - 2.5, { steps: 3 });
      await page.mouse.move(start.x, start.y - 4, { steps: 3 });
      await new Promise((r) => setTimeout(r, 100));
      assert.equal(await dragging(), 0, "no drag within 4 px");
      await page.mouse.move(start.x, start.y - 5);
      await until(dragging, 1, "a drag beyond 4 px");
      await page.mouse.up();
      await until(dragging, 0, "dropped");
      assert.deepEqual(await callsOf(page, "reorder_format_categories"), [], "dropped on itself: no reorder");
      assert.deepEqual(await cardIds(page), ["email", "chat", "code"]);

      await drag(page, 2, { to: 0 });
      await until(() => cardIds(page), ["code", "email", "chat"], "cards after the drop");
      assert.deepEqual(await callsOf(page, "reorder_format_categories"), [{ orderedIds: ["code", "email", "chat"] }]);
      assert.deepEqual(await storedOrder(page), ["code", "email", "chat"]);
      assert.equal((await callsOf(page, "list_format_categories")).length, 1, "no reload after a reorder");
    },
  },
  {
    name: "categories: the keyboard moves a card; a reorder the core refuses shows the old order again",
    async run({ open }) {
      const page = await openCategories(open);
      await page.getByTestId("drag-handle").nth(0).focus();
      for (const key of ["Space", "ArrowDown", "Space"]) {
        await page.keyboard.press(key);
        await new Promise((r) => setTimeout(r, 100));
      }
      await until(() => cardIds(page), ["chat", "email", "code"], "moved down by one");

      await page.evaluate(() => {
        window.__fake.answers.reorder_format_categories = { error: "database is locked" };
      });
      await drag(page, 0, { to: 2 });
      await until(() => callsOf(page, "reorder_format_categories"), [
        { orderedIds: ["chat", "email", "code"] },
        { orderedIds: ["email", "code", "chat"] },
      ], "reorders sent");
      await until(() => cardIds(page), ["chat", "email", "code"], "old order back");
    },
  },
  {
    name: "category editor: a comma typed makes a chip; three quick edits give one save 600 ms after the last; export name",
    async run({ open }) {
      const page = await openCategories(open, {
        categories: [category("email", "Email", 1, { processPatterns: ["outlook"], formatPrompt: "Be polite" })],
        clock: true,
      });
      await page.clock.pauseAt(Date.now() + 1000);
      await page.getByRole("button", { name: "Edit" }).click();
      const names = page.getByTestId("process-names");
      const field = names.locator("input").last();
      await field.pressSequentially("Slack,");
      assert.equal(await field.inputValue(), "", "the comma is not typed");
      await page.clock.runFor(300);
      await field.pressSequentially("SLACK");
      await field.press("Enter");
      await page.getByRole("button", { name: "briefcase" }).click();
      await page.clock.runFor(300);
      await page.getByPlaceholder("Enter a rule and press Enter to add...").fill("No emoji");
      await page.getByPlaceholder("Enter a rule and press Enter to add...").press("Enter");
      assert.deepEqual(await names.getByTestId("chip").allTextContents(), ["outlook", "Slack"]);
      await page.clock.runFor(599);
      assert.deepEqual(await callsOf(page, "update_format_category"), [], "nothing before 600 ms");
      assert.equal(await page.getByTestId("save-status").textContent(), "Saving...");
      await page.clock.runFor(1);
      await until(async () => (await callsOf(page, "update_format_category")).length, 1, "one save");
      const [{ category: saved }] = await callsOf(page, "update_format_category");
      assert.deepEqual(saved.processPatterns, ["outlook", "Slack"]);
      assert.equal(saved.formatPrompt, "Be polite\nNo emoji");
      assert.equal(saved.overrides.icon, "briefcase");
      await until(() => page.getByTestId("save-status").textContent(), "Saved", "status");

      await page.getByRole("button", { name: "Export" }).click();
      await until(
        async () => (await page.evaluate(() => window.__fake.data.savedFiles)).map((f) => f.defaultName),
        ["Orevani_email_rules.csv"],
        "export name",
      );
    },
  },
];
