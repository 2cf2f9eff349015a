// Page tests of the built front end; run by scripts/page-tests.mjs.
import assert from "node:assert/strict";

/** Polls `read` until it returns `expected` (deep-equal) or 5 s pass. */
async function until(read, expected, what = "value") {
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
const callsOf = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c), cmd);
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
    name: "general: choosing English relabels the sidebar and the screen at once and relabels the tray",
    locale: "ja-JP",
    async run({ open }) {
      const page = await open("", { label: "main", settings: { language: "ja" } });
      await until(() => page.locator("main h1").textContent(), "一般設定", "heading");
      await page.locator("main select").first().selectOption("en");
      await until(() => page.locator('[data-tab-id="audio"]').textContent(), "Audio Input", "sidebar label");
      assert.equal(await page.locator("main h1").textContent(), "General Settings");
      assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
      assert.deepEqual(await callsOf(page, "update_setting"), [{ key: "language", value: '"en"' }]);
      assert.deepEqual(await callsOf(page, "update_tray_language"), [{ language: "en" }]);
      assert.equal(await page.locator("main select").first().inputValue(), "en");
      assert.equal(await page.getByText("Tray Left-Click Action").count(), 0, "no left-click row on Linux");
    },
  },
  {
    name: "general: a refused write shows an error toast and the stored value again",
    async run({ open }) {
      const page = await open("", {
        label: "main",
        settings: { language: "en" },
        answers: { update_setting: { error: "データベースエラー: disk full" } },
      });
      await until(() => page.locator("main h1").textContent(), "General Settings", "heading");
      const theme = page.locator("main select").nth(2);
      assert.equal(await theme.inputValue(), "light");
      await theme.selectOption("dark");
      await until(() => page.locator('[role="status"]').textContent(), "The setting could not be saved: データベースエラー: disk full", "toast");
      assert.equal(await theme.inputValue(), "light");
      assert.deepEqual(
        (await page.evaluate(() => window.__fake.emitted)).map((e) => e.event),
        [],
        "no widget event for a write that did not happen",
      );
    },
  },
  {
    name: "audio: the hotkey recorder takes real key presses; Meta is shown as Super",
    async run({ open }) {
      const page = await open("", { label: "main", settings: { language: "en" } });
      await page.locator('[data-tab-id="audio"]').click();
      const toggle = page.locator('[data-testid="hotkey-toggle-button"]');
      await until(() => toggle.textContent(), "Ctrl + Shift + Space", "toggle binding");
      await toggle.click();
      await until(() => toggle.textContent(), "Press a key...", "capturing");
      await page.keyboard.down("Control");
      await page.keyboard.down("Shift");
      await until(() => toggle.textContent(), "Ctrl + Shift + ...", "held modifiers");
      await page.keyboard.down("F5");
      await page.keyboard.up("Control");
      await page.keyboard.up("F5");
      assert.deepEqual(await callsOf(page, "change_hotkey_binding"), [], "a key is still down");
      await page.keyboard.up("Shift");
      await until(() => callsOf(page, "change_hotkey_binding"), [{ id: "toggle", key: "F5", modifiers: ["Ctrl", "Shift"] }], "change");
      await until(() => toggle.textContent(), "Ctrl + Shift + F5", "new binding");
      assert.deepEqual(await callsOf(page, "suspend_hotkey_binding"), [{ id: "toggle" }]);
      assert.deepEqual(await callsOf(page, "resume_hotkey_binding"), [], "a change ends the suspension in the core");

      const ptt = page.locator('[data-testid="hotkey-ptt-button"]');
      await ptt.click();
      await page.keyboard.down("Alt");
      await page.keyboard.down("Meta");
      await page.keyboard.press("KeyK");
      await until(() => ptt.textContent(), "Alt + Super + K", "Meta named as on Linux");
      await page.keyboard.up("Meta");
      await page.keyboard.up("Alt");
      await until(() => callsOf(page, "change_hotkey_binding").then((c) => c.at(-1)), { id: "ptt", key: "KeyK", modifiers: ["Alt", "Meta"] }, "ptt change");

      // The push-to-talk combination for the toggle hotkey: refused, and the old binding is back.
      await toggle.click();
      await page.keyboard.down("Alt");
      await page.keyboard.down("Meta");
      await page.keyboard.press("KeyK");
      await page.keyboard.up("Meta");
      await page.keyboard.up("Alt");
      await until(() => page.locator('[data-testid="hotkey-error"]').textContent(), "このキーの組み合わせは既に使用されています", "clash");
      await until(() => toggle.textContent(), "Ctrl + Shift + F5", "old binding");
      assert.deepEqual(await callsOf(page, "resume_hotkey_binding"), [{ id: "toggle" }]);

      // Escape cancels; so does a click elsewhere.
      await toggle.click();
      await page.keyboard.press("Escape");
      await until(() => callsOf(page, "resume_hotkey_binding").then((c) => c.length), 2, "resumed after Escape");
      await toggle.click();
      await page.locator("main h1").click();
      await until(() => callsOf(page, "resume_hotkey_binding").then((c) => c.length), 3, "resumed after a click elsewhere");
      assert.equal(await toggle.textContent(), "Ctrl + Shift + F5");
    },
  },
  {
    name: "audio: the slider writes each step from the keyboard; off, it cannot move",
    async run({ open }) {
      const page = await open("", { label: "main", settings: { language: "en" } });
      await page.locator('[data-tab-id="audio"]').click();
      const slider = page.getByRole("slider");
      await slider.focus();
      await page.keyboard.press("ArrowRight");
      await until(() => page.locator('[data-testid="threshold-value"]').textContent(), "4 sec", "after one step");
      await page.keyboard.press("ArrowRight");
      await until(() => page.locator('[data-testid="threshold-value"]').textContent(), "5 sec", "after two steps");
      assert.deepEqual(await callsOf(page, "update_setting"), [
        { key: "silence_threshold_sec", value: "4" },
        { key: "silence_threshold_sec", value: "5" },
      ]);
      await page.getByRole("switch").click();
      await until(() => slider.isDisabled(), true, "disabled");
      assert.equal(await page.locator('[data-testid="threshold-value"]').textContent(), "5 sec");
    },
  },
  {
    name: "translation: rules are added with Enter and removed with the trash button shown on hover",
    async run({ open }) {
      const page = await open("", { label: "main", settings: { language: "en", translationEnabled: true, translationPrompts: '["Keep names"]' } });
      await page.locator('[data-tab-id="translation"]').click();
      const input = page.getByPlaceholder("Enter translation rule...");
      await input.fill("Keep names");
      await input.press("Enter");
      await until(() => page.locator('[data-testid="rule-row"]').count(), 2, "two equal rules");
      assert.equal(await page.locator('[data-testid="rule-count"]').textContent(), "2 rules");
      const second = page.locator('[data-testid="rule-row"]').nth(1);
      const trash = second.getByRole("button");
      assert.equal(await trash.evaluate((e) => getComputedStyle(e).opacity), "0");
      await second.hover();
      await until(() => trash.evaluate((e) => getComputedStyle(e).opacity), "1", "trash on hover");
      await trash.click();
      await until(() => page.locator('[data-testid="rule-count"]').textContent(), "1 rules", "count");
      assert.deepEqual((await callsOf(page, "update_setting")).map((c) => c.value), ['["Keep names","Keep names"]', '["Keep names"]']);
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
