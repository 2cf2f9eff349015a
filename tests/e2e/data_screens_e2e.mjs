// Drives the history and dictionary screens of the real application through WebKitWebDriver:
// offline dictations (a generated Whisper model that always answers one sentence, speech played
// into the PulseAudio null sink) land on the history screen, where a search finds and highlights
// them and a delete empties the list; a dictionary entry added on its screen changes the next
// dictation. Runs inside scripts/test-env.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { check, runE2e, sleep, until } from './harness.mjs';

const argv = process.argv.slice(2);
const MAKE_MODEL = argv[argv.indexOf('--make-model') + 1];
const SENTENCE = 'Hello from the ore vani test.';

await runE2e(async (app) => {
  const { exec, invoke, click } = app;
  const type = async (css, text) => app.wd('POST', app.session(`/element/${await app.find(css)}/value`), { text });
  await until(() => exec('return Boolean(document.querySelector("[data-tab-id=history]"));'), 15000);

  // The generated model answers one sentence for any audio; the engine looks for it at each dictation.
  const models = path.join(app.env.XDG_DATA_HOME, 'com.Orevani.app', 'models');
  fs.mkdirSync(models, { recursive: true });
  execFileSync(MAKE_MODEL, ['--out', path.join(models, 'ggml-tiny.bin'), '--sentence', SENTENCE], { stdio: 'inherit' });
  const speech = path.join(app.env.HOME, 'speech.wav');
  execFileSync('espeak-ng', ['-s', '150', '-w', speech, 'Hello, this is a dictation test.']);

  const settings = {
    transcription_mode: '"offline"',
    offline_model: '"whisper-tiny"',
    transcription_language: '"en"',
    paste_method: '"none"',
    sound_effect: 'false',
  };
  for (const [key, value] of Object.entries(settings)) {
    const r = await invoke('update_setting', { key, value });
    check(`setting ${key} is written`, r.ok === null, JSON.stringify(r));
  }

  const historyTotal = async () => (await invoke('get_history', { offset: 0, limit: 20 })).ok?.totalCount ?? -1;
  const state = async () => (await invoke('get_recording_state')).ok;
  // One dictation: start, speech into the "microphone", stop, until its history row is stored.
  async function dictate() {
    const before = await historyTotal();
    await invoke('toggle_recording');
    if ((await until(async () => (await state()) === 'recording', 10000)) !== true) return false;
    execFileSync('paplay', [speech], { env: app.env });
    await sleep(300);
    await invoke('toggle_recording');
    return (await until(async () => (await historyTotal()) > before && (await state()) === 'idle', 120000)) === true;
  }
  const rowTexts = () =>
    exec('return [...document.querySelectorAll("[data-testid=history-row]")].map((r) => r.textContent);');
  const mainText = () => exec('return document.querySelector("main").textContent;');
  const openTab = async (id) => {
    await click(`[data-tab-id="${id}"]`);
    await until(() => exec('return document.querySelector("main").dataset.tab;').then((t) => t === id), 5000);
  };
  // The row's buttons show only under the pointer; the page's own click stands in for it.
  const pageClick = (css) => exec('document.querySelector(arguments[0]).click();', [css]);

  // A dictation shows up on the history screen.
  check('a dictation is stored', await dictate(), app.logText().slice(-2000));
  await openTab('history');
  const rows = await until(async () => ((await rowTexts()).length ? rowTexts() : null), 10000);
  check('its row appears on the history screen', rows?.length === 1 && rows[0].includes(SENTENCE), JSON.stringify(rows));
  check('the row shows the offline mode and model', rows?.[0].includes('whisper-tiny') && rows?.[0].includes('オフライン'),
    JSON.stringify(rows));

  // A search finds it and highlights the word.
  await type('input[type=search]', 'VANI');
  const marks = await until(async () => {
    const m = await exec('return [...document.querySelectorAll("[data-testid=history-row] mark")].map((e) => e.textContent);');
    return m.length ? m : null;
  }, 5000);
  check('a search finds it and highlights the word', JSON.stringify(marks) === '["vani"]', JSON.stringify(marks));

  // Deleting it empties the list.
  await pageClick('[data-testid=history-row] button[aria-label="削除"]');
  await until(() => exec('return Boolean(document.querySelector("[role=dialog]"));'), 5000);
  await pageClick('[role=dialog] button:last-child');
  const emptied = await until(async () => (await rowTexts()).length === 0 && (await mainText()).includes('検索結果がありません'), 5000);
  check('deleting it empties the list', emptied === true, await mainText());
  check('the row is gone from the database', (await historyTotal()) === 0);
  await pageClick('[data-testid=search-clear]');
  check('without the search the history is empty', (await until(async () => (await mainText()).includes('履歴がありません'), 5000)) === true);

  // A dictionary entry added on its screen is used by the next dictation.
  await openTab('dictionary');
  await type('input[placeholder^="読み"]', 'ore vani');
  await type('input[placeholder^="表記"]', 'Orevani');
  await click('main button.bg-primary');
  const listed = await until(async () => (await mainText()).includes('ore vaniOrevani'), 5000);
  check('the entry is added on the dictionary screen', listed === true, await mainText());
  check('a second dictation is stored', await dictate());
  await openTab('history');
  const replaced = await until(async () => {
    const r = await rowTexts();
    return r.length ? r : null;
  }, 10000);
  check('the next dictation uses the replacement', replaced?.[0]?.includes('Hello from the Orevani test.'), JSON.stringify(replaced));
});
