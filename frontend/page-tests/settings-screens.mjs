// Page tests of the general, audio and translation screens; run by scripts/page-tests.mjs.
import assert from "node:assert/strict";
import { callsOf, until } from "./tests.mjs";

export const tests = [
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
];
