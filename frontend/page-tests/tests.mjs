// Page tests of the built front end; run by scripts/page-tests.mjs.
import assert from "node:assert/strict";

/** Polls `read` until it returns `expected` (deep-equal) or 5 s pass. */
export async function until(read, expected, what = "value") {
  const deadline = Date.now() + 5000;
  let last;
  for (;;) {
    last = await read();
    try {
      assert.deepEqual(last, expected);
      return;
    } catch {
      if (Date.now() > deadline) assert.fail(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(last)}`);
    }
    await new Promise((r) => setTimeout(r, 25));
  }
}

const fire = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fake.fire(e, p), [event, payload]);
export const callsOf = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c), cmd);
const text = (page, testId) => page.locator(`[data-testid="${testId}"]`).textContent({ timeout: 5000 });
const barState = (page) => page.locator('[data-testid="widget-bar"]').getAttribute("data-state");

const WIDGET = { label: "widget" };

const ERROR_TEXTS = {
  ja: {
    api_error: "APIエラー",
    mic_not_found: "マイク未接続",
    model_not_downloaded: "モデル未DL — 設定からDLしてください",
    network_error: "ネットワークエラー",
    transcription_error: "文字起こしエラー",
    ollama_timeout: "翻訳タイムアウト",
    unknown: "エラー",
    disk_on_fire: "エラー",
  },
  en: {
    api_error: "API Error",
    mic_not_found: "Mic not found",
    model_not_downloaded: "Model not downloaded — download from settings",
    network_error: "Network Error",
    transcription_error: "Transcription Error",
    ollama_timeout: "Translation Timeout",
    unknown: "Error",
    disk_on_fire: "Error",
  },
};

export const tests = [
  {
    name: "widget: a press moved 5 px or less is a click, more starts a window drag",
    async run({ open }) {
      const page = await open("#/widget", WIDGET);
      const bar = page.locator('[data-testid="widget-bar"]');
      await until(() => barState(page), "idle", "bar state");
      await until(() => callsOf(page, "set_widget_visible"), [{ visible: true }], "shown at start");
      const box = await bar.boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 3, y + 4); // exactly 5 px
      await page.mouse.up();
      await until(() => callsOf(page, "toggle_recording"), [{}], "toggle after click");
      assert.deepEqual(await callsOf(page, "plugin:window|start_dragging"), []);

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 6, y);
      await until(() => callsOf(page, "plugin:window|start_dragging"), [{ label: "widget" }], "drag started");
      assert.equal(await bar.evaluate((e) => e.style.cursor), "grabbing");
      await page.mouse.up();
      assert.equal((await callsOf(page, "toggle_recording")).length, 1, "a drag never toggles");

      await bar.click({ button: "right" });
      await until(() => callsOf(page, "show_widget_context_menu"), [{}], "context menu");
    },
  },
  {
    name: "widget: recording time and processing",
    async run({ open }) {
      const page = await open("#/widget", WIDGET, { clock: true });
      await until(() => barState(page), "idle", "bar state");
      await fire(page, "recording-state-changed", "recording");
      await until(() => barState(page), "recording", "bar state");
      assert.equal(await text(page, "elapsed"), "0:00");
      assert.ok(await page.locator('[data-testid="recording-dot"]').isVisible());
      assert.ok(await page.locator('[data-testid="level-meter"]').isVisible());
      await page.clock.runFor(7000);
      await until(() => text(page, "elapsed"), "0:07", "elapsed");
      await page.clock.runFor(353_000);
      await until(() => text(page, "elapsed"), "6:00", "elapsed");

      await fire(page, "recording-state-changed", "processing");
      await until(() => barState(page), "processing", "bar state");
      assert.ok(await page.locator('[data-testid="processing-dots"]').isVisible());
      await page.clock.runFor(5000);
      assert.equal(await text(page, "elapsed"), "6:00", "frozen while processing");
      // The clicks in processing do nothing.
      await page.locator('[data-testid="widget-bar"]').click();
      assert.deepEqual(await callsOf(page, "toggle_recording"), []);
    },
  },
  {
    name: "widget: result with its copy button",
    async run({ open }) {
      const page = await open("#/widget", WIDGET);
      await until(() => barState(page), "idle", "bar state");
      await fire(page, "transcription-complete", "今日は晴れ / sunny & <warm>");
      await until(() => text(page, "result-text"), "今日は晴れ / sunny & <warm>", "result text");
      await page.locator('[data-testid="copy-button"]').click();
      await until(() => page.evaluate(() => navigator.clipboard.readText()), "今日は晴れ / sunny & <warm>", "clipboard");
      assert.deepEqual(await callsOf(page, "toggle_recording"), [], "the copy button never toggles");
      assert.equal(await barState(page), "complete");
    },
  },
  ...["ja", "en"].map((lang) => ({
    name: `widget: error texts in ${lang === "ja" ? "Japanese" : "English"}`,
    locale: lang === "ja" ? "ja-JP" : "en-US",
    async run({ open }) {
      const page = await open("#/widget", WIDGET);
      await until(() => barState(page), "idle", "bar state");
      assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
      for (const [kind, expected] of Object.entries(ERROR_TEXTS[lang])) {
        await fire(page, "transcription-error", kind);
        await until(() => text(page, "error-text"), expected, `text of ${kind}`);
      }
    },
  })),
  {
    name: "main window: opens on its first tab and follows navigate-tab",
    locale: "ja-JP",
    async run({ open }) {
      const page = await open("", { label: "main", settings: { language: "ja" } });
      const heading = () => page.locator("main h1").textContent({ timeout: 5000 });
      await until(heading, "一般設定", "first tab");
      assert.equal(await page.locator('[data-tab-id="general"]').getAttribute("aria-current"), "page");
      assert.equal(await page.locator("main").count(), 1);
      await until(() => page.locator("nav").getByText("v1.0.0").count(), 1, "version line");

      await fire(page, "navigate-tab", "translation");
      await until(heading, "翻訳設定", "translation tab");
      assert.equal(await page.locator('[data-tab-id="translation"]').getAttribute("aria-current"), "page");
      await fire(page, "navigate-tab", "nowhere");
      await until(heading, "sidebar.nowhere", "unknown tab");
      assert.ok(await page.getByText("今後のアップデートで利用可能になります。").isVisible());
      await page.locator('[data-tab-id="audio"]').click();
      await until(heading, "音声入力設定", "clicked tab");
      assert.deepEqual(await callsOf(page, "update_tray_language"), [], "no switch when equal");
    },
  },
  {
    name: "main window: stored English replaces the browser's Japanese; error text with / unescaped",
    locale: "ja-JP",
    async run({ open }) {
      const page = await open("", { label: "main", settings: { language: "en" } });
      await until(() => page.locator("main h1").textContent(), "General Settings", "heading");
      assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
      assert.deepEqual(await callsOf(page, "update_tray_language"), [{ language: "en" }]);
      await fire(page, "settings-load-error", "disk/full: <sqlite>");
      await until(
        () => page.locator('[role="status"]').textContent(),
        "Failed to load settings: disk/full: <sqlite>",
        "toast",
      );
    },
  },
  {
    name: "routing: only the exact #/widget hash is the widget",
    async run({ open }) {
      const page = await open("#/widget/", { label: "main" });
      await until(() => page.locator("nav").count(), 1, "main window");
      assert.equal(await page.locator('[data-testid="widget-bar"]').count(), 0);
    },
  },
];
