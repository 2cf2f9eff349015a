// Page tests of the AI engine screen; run by scripts/page-tests.mjs.
import assert from "node:assert/strict";
import { callsOf, until } from "./tests.mjs";

const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.fire(e, p), [event, payload]);

async function openAiEngine(open, settings = {}, data = {}, opts = {}) {
  const page = await open("", { label: "main", settings: { language: "en", ...settings }, data }, opts);
  await page.locator('[data-tab-id="aiEngine"]').click();
  await until(() => page.locator("main h1").textContent(), "AI Models", "heading");
  return page;
}

export const tests = [
  {
    name: "ai engine: a saved key shows as bullets and unlocks the online transcription model",
    async run({ open }) {
      const page = await openAiEngine(open);
      const row = page.getByTestId("openai-key");
      const model = page.getByTestId("transcription-section").locator("select").nth(1);
      assert.equal(await model.isDisabled(), true);
      assert.equal(await page.getByTestId("transcription-section").getByText("Set an API key to use online models").count(), 1);
      await page.evaluate(() => {
        window.__fake.answers.set_api_key = () => {
          window.__fake.answers.get_api_key_exists = true;
          return null;
        };
        window.__fake.answers.validate_api_key = false;
      });

      const field = row.locator("input");
      assert.equal(await field.getAttribute("type"), "password");
      await field.fill("  sk-proj-page-test  ");
      await row.getByRole("button", { name: "Verify" }).click();
      await until(() => page.locator('[data-toast="error"]').textContent(), "API key is invalid", "refusal toast");
      await row.getByRole("button", { name: "Save" }).click();
      await until(() => row.getByTestId("key-bullets").textContent(), "•".repeat(20), "bullets");
      assert.deepEqual(await callsOf(page, "set_api_key"), [{ key: "sk-proj-page-test" }]);
      await until(() => model.isDisabled(), false, "online model select");
      assert.equal(await page.getByTestId("transcription-section").getByText("Set an API key to use online models").count(), 0);
      await model.selectOption("gpt-4o-transcribe");
      await until(() => callsOf(page, "update_setting"), [{ key: "online_model", value: '"gpt-4o-transcribe"' }], "model write");
    },
  },
  {
    name: "ai engine: a model download shows its progress, then the model is chosen and can be deleted",
    async run({ open }) {
      const page = await openAiEngine(open, { transcriptionMode: "offline", transcriptionLanguage: "en" });
      const row = page.locator('[data-model-id="whisper-base"]');
      assert.equal(await page.getByTestId("gpu-line").textContent(), "CPU execution (no GPU detected)");
      assert.equal(await page.locator('[data-model-id="whisper-large-v3-turbo"] [data-testid="model-badge"]').textContent(), "Recommended");
      assert.equal(await row.getByRole("radio").isDisabled(), true);
      await row.getByRole("button", { name: "Download" }).click();
      await until(() => callsOf(page, "download_model"), [{ modelId: "whisper-base" }], "download call");

      await fire(page, "model-download-progress", { modelId: "whisper-base", downloaded: 71, total: 142, percentage: 50 });
      await until(() => row.getByTestId("model-percent").textContent(), "50%", "percentage");
      const bar = await row.getByTestId("model-bar").boundingBox();
      const track = await row.getByTestId("model-bar").locator("..").boundingBox();
      assert.ok(Math.abs(bar.width - track.width / 2) <= 1, `bar half full: ${bar.width} of ${track.width}`);
      assert.equal(await page.locator('[data-model-id="whisper-tiny"]').getByRole("button", { name: "Download" }).isDisabled(), true);
      assert.equal(await page.getByTestId("recommendation").count(), 0);

      await page.evaluate(() => {
        window.__fake.data.models.find((m) => m.id === "whisper-base").isDownloaded = true;
      });
      await fire(page, "model-download-complete", "whisper-base");
      await until(() => row.getByRole("radio").getAttribute("aria-checked"), "true", "chosen");
      assert.equal(await row.getByTestId("model-bar").count(), 0);
      assert.deepEqual(await callsOf(page, "update_setting"), [{ key: "offline_model", value: '"whisper-base"' }]);

      await row.getByRole("button", { name: "Delete" }).click();
      await until(() => callsOf(page, "delete_model"), [{ modelId: "whisper-base" }], "delete call");
      await until(
        () => page.locator('[data-model-id="whisper-large-v3-turbo"]').getByText("Download required before use").count(),
        1,
        "fallback asks for a download",
      );
    },
  },
  {
    name: "ai engine: the local server status is read again 11 s after the last of two quick mode changes",
    async run({ open }) {
      const page = await openAiEngine(
        open,
        {},
        { ollama: { binaryInstalled: true } },
        { clock: true },
      );
      await page.clock.pauseAt(Date.now() + 1000);
      await until(() => page.getByTestId("engine-status").textContent(), "Starting", "status word");
      // Let the first-render wait run out so that only the changes below count.
      await page.clock.runFor(11_000);
      const reads = async () => (await callsOf(page, "ollama_get_status")).length;
      const before = await reads();
      const modes = page.getByTestId("formatting-section");
      await modes.getByRole("button", { name: "Offline" }).click();
      await until(() => page.getByTestId("server-starting").count(), 1, "starting hint");
      await page.clock.runFor(5000);
      await modes.getByRole("button", { name: "Online" }).click();
      await until(() => callsOf(page, "update_setting").then((c) => c.length), 2, "two writes");
      await page.clock.runFor(10_999);
      assert.equal(await reads(), before, "nothing before 11 s");
      await page.evaluate(() => {
        window.__fake.data.ollama = { ...window.__fake.data.ollama, serverRunning: true, modelAvailable: true };
      });
      await page.clock.runFor(1);
      await until(reads, before + 1, "one read");
      await until(() => page.getByTestId("engine-status").textContent(), "Available", "status word after the read");
      await page.clock.runFor(30_000);
      assert.equal(await reads(), before + 1, "only once");
    },
  },
];
