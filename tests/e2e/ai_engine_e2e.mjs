// The AI engine screen in the real application, driven through WebKitWebDriver with real clicks and
// key presses: an OpenAI key typed with spaces is checked against a loopback mock, saved into the
// Secret Service and unlocks the online model select; a speech model downloaded from its row shows
// its progress while the loopback server holds the second half back, and then is the chosen model;
// the local server row goes from stopped through the install from a loopback release site (holding
// the fake server) to available. Runs inside scripts/test-env.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { check, exeOf, runE2e, sleep, until } from './harness.mjs';
import { startReleaseServer } from './release_server.mjs';

const argv = process.argv.slice(2);
const MAKE_MODEL = argv[argv.indexOf('--make-model') + 1];
const FAKE_OLLAMA = argv[argv.indexOf('--fake-ollama') + 1];
const MODEL_PATH = '/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin';
const KEY = 'sk-proj-e2e-0123456789';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-ai-engine-'));
const modelFile = path.join(work, 'ggml-tiny.bin');
execFileSync(MAKE_MODEL, ['--out', modelFile, '--sentence', 'AI engine screen test.']);
const model = fs.readFileSync(modelFile);
const sha1 = crypto.createHash('sha1').update(model).digest('hex');

// One loopback server for the key check and the model download. The download sends its first half
// in small steps (the core reports progress at most every 100 ms), then waits for `release`.
let release;
const released = new Promise((r) => (release = r));
const keyChecks = [];
const server = http.createServer(async (req, res) => {
  if (req.url === '/v1/models') {
    keyChecks.push(req.headers.authorization);
    const ok = req.headers.authorization === `Bearer ${KEY}`;
    res.writeHead(ok ? 200 : 401, { 'Content-Type': 'application/json' }).end(ok ? '{"data":[]}' : '{}');
    return;
  }
  if (req.method !== 'GET' || req.url !== MODEL_PATH) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': model.length });
  const half = Math.floor(model.length / 2);
  const steps = 10;
  for (let i = 0; i < steps; i++) {
    res.write(model.subarray(Math.floor((half * i) / steps), Math.floor((half * (i + 1)) / steps)));
    await sleep(60);
  }
  await released;
  res.end(model.subarray(half));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// The local server: a release site holding the fake server, which lists the translation model.
const ollamaPort = await new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});
const ollamaConfig = path.join(work, 'fake-ollama.json');
fs.writeFileSync(ollamaConfig, JSON.stringify({ version: '0.21.0', models: ['translategemma:latest'] }));
// The archive is held back a moment so that the busy Download button can be seen.
const site = await startReleaseServer({ program: FAKE_OLLAMA, delayMs: 1500 });

await runE2e(async (app) => {
  const { exec, invoke } = app;
  const element = async (xpath) =>
    Object.values(await app.wd('POST', app.session('/element'), { using: 'xpath', value: xpath }))[0];
  // The content area scrolls smoothly, which the driver's own scrolling does not wait for.
  const reveal = (xpath) =>
    exec(`document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
      .scrollIntoView({ block: 'center', behavior: 'instant' });`, [xpath]);
  const clickX = async (xpath) => {
    await reveal(xpath);
    return app.wd('POST', app.session(`/element/${await element(xpath)}/click`), {});
  };
  const typeX = async (xpath, text) => app.wd('POST', app.session(`/element/${await element(xpath)}/value`), { text });
  const inSection = (id, rest) => `//*[@data-testid="${id}"]${rest}`;
  const button = (id, label) => inSection(id, `//button[normalize-space()="${label}"]`);
  const onlineModelDisabled = () =>
    exec('return document.querySelectorAll("[data-testid=transcription-section] select")[1]?.disabled ?? null;');
  const toastText = () => exec('const t = document.querySelector("[data-toast]"); return t ? `${t.dataset.toast} ${t.textContent}` : null;');

  try {
    check('the general screen opens', (await until(async () => (await app.text('main h1')) === '一般設定', 15000)) === true);
    // The Secret Service outlives a single run: keys stored by earlier runs are removed first.
    // (Deleting a key that is not there fails, which is fine here.)
    await invoke('delete_api_key');
    await invoke('delete_gemini_api_key');
    check('no key is stored', (await invoke('get_api_key_exists')).ok === false && (await invoke('get_gemini_api_key_exists')).ok === false);
    await app.click('[data-tab-id="aiEngine"]');
    check('the AI engine screen opens', (await until(async () => (await app.text('main h1')) === 'AIモデル', 5000)) === true,
      String(await app.text('main h1')));

    // The key.
    check('without a key the online model select is disabled', (await until(async () => (await onlineModelDisabled()) === true, 5000)) === true);
    await typeX(inSection('openai-key', '//input'), `  ${KEY}  `);
    await clickX(button('openai-key', '検証'));
    const verified = await until(toastText, 5000);
    check('the check gives the success toast', verified === 'success APIキーは有効です', String(verified));
    check('the service saw the trimmed key', keyChecks.length === 1 && keyChecks[0] === `Bearer ${KEY}`, JSON.stringify(keyChecks));
    await clickX(button('openai-key', '保存'));
    const bullets = await until(() => app.text('[data-testid="openai-key"] [data-testid="key-bullets"]'), 10000);
    check('the saved key shows as twenty bullets', bullets === '•'.repeat(20), String(bullets));
    check('the online model select is usable', (await until(async () => (await onlineModelDisabled()) === false, 5000)) === true);
    check('the key is in the Secret Service', (await invoke('get_api_key_exists')).ok === true);
    await reveal('//*[@data-testid="transcription-section"]//select[option[@value="gpt-4o-transcribe"]]');
    await app.click('[data-testid="transcription-section"] option[value="gpt-4o-transcribe"]');
    const online = await until(async () => ((await invoke('get_settings')).ok?.onlineModel === 'gpt-4o-transcribe' ? true : null), 5000);
    check('choosing an online model stores it', online === true);

    // The model.
    await clickX(button('transcription-section', 'オフライン'));
    const tinyRow = '[data-model-id="whisper-tiny"]';
    check('the model rows are listed', Boolean(await until(() => exec(`return document.querySelector('${tinyRow}') !== null;`), 5000)));
    check('a model not on disk cannot be chosen', (await exec(`return document.querySelector('${tinyRow} [role=radio]').disabled;`)) === true);
    await clickX(`//*[@data-model-id="whisper-tiny"]//button[normalize-space()="ダウンロード"]`);
    const percent = await until(() => app.text(`${tinyRow} [data-testid="model-percent"]`), 10000, 50);
    check('the row shows the download progress', /^\d+%$/.test(String(percent)) && parseInt(percent, 10) <= 50, String(percent));
    check('the running row offers cancel',
      (await exec(`return document.querySelector('${tinyRow} button[aria-label="キャンセル"]') !== null;`)) === true);
    check('the other rows cannot start a download', (await exec(`return [...document.querySelectorAll('[data-model-id="whisper-base"] button')]
      .some((b) => b.textContent === 'ダウンロード' && b.disabled);`)) === true);
    release();

    const chosen = await until(() => exec(`return document.querySelector('${tinyRow} [role=radio]').getAttribute('aria-checked') === 'true'
      && !document.querySelector('${tinyRow} [role=radio]').disabled;`), 20000);
    check('the downloaded model is selectable and chosen', chosen === true);
    check('no progress bar is left', (await exec('return document.querySelectorAll("[data-testid=model-bar]").length;')) === 0);
    check('the row offers delete', (await exec(`return document.querySelector('${tinyRow} button[aria-label="削除"]') !== null;`)) === true);
    const settings = (await invoke('get_settings')).ok;
    check('the choice is stored', settings?.offlineModel === 'whisper-tiny' && settings?.transcriptionMode === 'offline',
      JSON.stringify(settings));
    const onDisk = path.join(app.env.XDG_DATA_HOME, 'com.Orevani.app', 'models', 'ggml-tiny.bin');
    check('the model file is in place, byte for byte', fs.existsSync(onDisk) && fs.readFileSync(onDisk).equals(model));

    // The local server: stopped, then installed from the loopback release site and running.
    await reveal('//*[@data-testid="engine-status"]');
    check('the local server starts stopped', (await until(async () => (await app.text('[data-testid="engine-status"]')) === '停止中', 5000)) === true,
      String(await app.text('[data-testid="engine-status"]')));
    await clickX(button('local-ai-section', 'ローカルAIをダウンロード'));
    const busy = await until(() => exec(`return [...document.querySelectorAll('[data-testid="local-ai-section"] button')]
      .some((b) => b.textContent === 'ローカルAIをダウンロード' && b.disabled);`), 3000, 50);
    check('the Download button waits while the install runs', busy === true);
    const ready = await until(async () => (await app.text('[data-testid="engine-status"]')) === '利用可能', 60000);
    check('the local server row reads available', ready === true, String(await app.text('[data-testid="engine-status"]')));
    check('the Download row is gone', (await exec(`return [...document.querySelectorAll('[data-testid="local-ai-section"] button')]
      .some((b) => b.textContent === 'ローカルAIをダウンロード');`)) === false);
    check('the release site was asked for the archive', site.requests.some((p) => p.endsWith('.tar.gz')), JSON.stringify(site.requests));
  } finally {
    release();
    server.close();
    const installed = path.join(app.env.XDG_DATA_HOME, 'com.Orevani.app', 'ollama', '0.21.0', 'bin', 'ollama');
    for (const p of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)))
      if (exeOf(Number(p)) === installed) process.kill(Number(p), 'SIGKILL');
    await site.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}, {
  OREVANI_MODEL_BASE_URL: base,
  OREVANI_MODEL_DIGEST: `whisper-tiny=${sha1}`,
  OREVANI_OPENAI_BASE_URL: base,
  OREVANI_OLLAMA_RELEASE_URL: site.url,
  OREVANI_OLLAMA_BASE_URL: `http://127.0.0.1:${ollamaPort}`,
  OREVANI_FAKE_OLLAMA_CONFIG: ollamaConfig,
});
