// Drives the real application through WebKitWebDriver: download_model("whisper-tiny") from a
// loopback server serving a generated ggml model (after a first answer whose body never ends), then
// an offline dictation with it (speech played into the null sink the microphone listens to) that
// ends in the history. Runs inside scripts/test-env.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { check, runE2e, until } from './harness.mjs';

const argv = process.argv.slice(2);
const MAKE_MODEL = argv[argv.indexOf('--make-model') + 1];
const MODEL_PATH = '/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin';
const SENTENCE = 'Hello from the model download test.';

// The model the server hands out, and its digest for the test-only pin.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-model-'));
const modelFile = path.join(work, 'ggml-tiny.bin');
execFileSync(MAKE_MODEL, ['--out', modelFile, '--sentence', SENTENCE]);
const model = fs.readFileSync(modelFile);
const sha1 = crypto.createHash('sha1').update(model).digest('hex');

// An HTML page let through by a test digest, and a pinned row answered by the wrong bytes:
// neither may end as a model, nor leave its partial file behind.
const KOTOBA_PATH = '/kotoba-tech/kotoba-whisper-v2.0-ggml/resolve/main/ggml-kotoba-whisper-v2.0-q5_0.bin';
const BASE_PATH = '/ggerganov/whisper.cpp/resolve/main/ggml-base.bin';
const PAGE = Buffer.from('<!DOCTYPE html><html><body>Sign in to continue</body></html>');
const pageSha256 = crypto.createHash('sha256').update(PAGE).digest('hex');

// The first answer for the model never ends (chunked, no length): the download must stop at the
// row's size (75 MB listed and a quarter more) instead of filling the disk.
const TINY_BOUND = 98304000;
let endless = true;
let endlessSent = 0;
function serveEndless(res) {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
  const piece = Buffer.alloc(1 << 20, 0x65);
  // Ends only at twice the bound, so that a download without one fails instead of filling the disk.
  const pump = () => {
    while (!res.destroyed && endlessSent < 2 * TINY_BOUND) {
      endlessSent += piece.length;
      if (!res.write(piece)) {
        res.once('drain', pump);
        return;
      }
    }
    if (!res.destroyed) res.end();
  };
  pump();
}

// Before that, a body cut half-way, over a partial file a crash left: the failure leaves neither.
let cut = true;

const seen = [];
const server = http.createServer((req, res) => {
  if (req.url === KOTOBA_PATH || req.url === BASE_PATH) {
    res.writeHead(200, { 'Content-Type': 'text/html', 'Content-Length': PAGE.length }).end(PAGE);
    return;
  }
  if (req.url === MODEL_PATH && cut) {
    // Half the announced body, then the connection drops.
    cut = false;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': model.length });
    res.write(model.subarray(0, model.length >> 1), () => res.destroy());
    return;
  }
  if (req.url === MODEL_PATH && endless) {
    endless = false;
    serveEndless(res);
    return;
  }
  seen.push({ path: req.url, agent: req.headers['user-agent'] });
  if (req.method !== 'GET' || req.url !== MODEL_PATH) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': model.length });
  fs.createReadStream(modelFile).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

await runE2e(async (app) => {
  const { exec, execAsync, invoke } = app;
  try {
    await until(() => exec('return typeof window.__OREVANI__ === "object";').catch(() => false), 10000);
    await execAsync(`const done = arguments[arguments.length - 1];
      window.__events = [];
      Promise.all(['model-download-progress', 'model-download-complete'].map((name) =>
        window.__OREVANI__.listen(name, (e) => window.__events.push(e)))).then(() => done(true));`);

    const modelsDir = path.join(app.env.XDG_DATA_HOME, 'com.Orevani.app', 'models');
    const page = await invoke('download_model', { modelId: 'kotoba-whisper-v2' });
    check('an HTML page is not taken for a Whisper model',
      page.err === 'モデルのダウンロードに失敗しました: the file is not a Whisper model', JSON.stringify(page));
    const wrong = await invoke('download_model', { modelId: 'whisper-base' });
    check('a body failing the pinned digest is refused',
      String(wrong.err).startsWith('モデルのダウンロードに失敗しました: ダウンロードしたファイルのハッシュが一致しません: '),
      JSON.stringify(wrong));
    const left = fs.existsSync(modelsDir) ? fs.readdirSync(modelsDir) : [];
    check('neither leaves a file behind', left.length === 0, JSON.stringify(left));
    const rows = (await invoke('list_models')).ok || [];
    check('neither counts as downloaded',
      rows.filter((m) => ['kotoba-whisper-v2', 'whisper-base'].includes(m.id) && m.isDownloaded).length === 0,
      JSON.stringify(rows));

    fs.mkdirSync(modelsDir, { recursive: true });
    fs.writeFileSync(path.join(modelsDir, 'ggml-tiny.bin.partial'), Buffer.alloc(1 << 20, 0x61));
    const cutAnswer = await invoke('download_model', { modelId: 'whisper-tiny' });
    check('a body cut half-way fails the download',
      String(cutAnswer.err).startsWith('モデルのダウンロードに失敗しました: '), JSON.stringify(cutAnswer));
    const afterCut = fs.readdirSync(modelsDir);
    check('and leaves no partial file, neither its own nor the one a crash left', afterCut.length === 0,
      JSON.stringify(afterCut));

    const endlessAnswer = await invoke('download_model', { modelId: 'whisper-tiny' });
    check('a body that never ends is stopped at the row\'s size',
      endlessAnswer.err === 'モデルのダウンロードに失敗しました: the download is larger than the model' &&
        endlessSent > TINY_BOUND,
      `${JSON.stringify(endlessAnswer)} after ${endlessSent} bytes sent`);
    const afterEndless = fs.existsSync(modelsDir) ? fs.readdirSync(modelsDir) : [];
    check('and leaves no partial file', afterEndless.length === 0, JSON.stringify(afterEndless));

    const downloaded = await invoke('download_model', { modelId: 'whisper-tiny' });
    check('download_model answers null', downloaded.ok === null, JSON.stringify(downloaded));
    const onDisk = path.join(app.env.XDG_DATA_HOME, 'com.Orevani.app', 'models', 'ggml-tiny.bin');
    check('the model file is in place, byte for byte', fs.existsSync(onDisk) && fs.readFileSync(onDisk).equals(model));
    check('no partial file is left', !fs.existsSync(`${onDisk}.partial`));
    check('the request went to the catalogue path with the User-Agent',
      seen.length === 1 && seen[0].path === MODEL_PATH && seen[0].agent === 'Orevani/1.0.0', JSON.stringify(seen));
    const events = await until(
      () => exec('return window.__events;').then((v) => (v?.some((e) => e.event === 'model-download-complete') ? v : null)),
      5000,
    );
    const last = events ? events.slice(-2) : [];
    check('the last events are the 100 % progress and the completion',
      last.length === 2 && last[0].payload.percentage === 100 && last[0].payload.downloaded === model.length &&
        last[1].event === 'model-download-complete' && last[1].payload === 'whisper-tiny',
      JSON.stringify(last));
    const tiny = ((await invoke('list_models')).ok || []).find((m) => m.id === 'whisper-tiny');
    check('list_models reports it downloaded', tiny?.isDownloaded === true && tiny?.isDownloading === false,
      JSON.stringify(tiny));
    const again = await invoke('download_model', { modelId: 'whisper-tiny' });
    check('a present model answers at once without a request', again.ok === null && seen.length === 1);

    const settings = {
      transcription_mode: '"offline"',
      offline_model: '"whisper-tiny"',
      transcription_language: '"en"',
      silence_auto_stop: 'true',
      silence_threshold_sec: '1',
      sound_effect: 'false',
      paste_method: '"none"',
    };
    for (const [key, value] of Object.entries(settings)) {
      const r = await invoke('update_setting', { key, value });
      check(`setting ${key} is written`, r.ok === null, JSON.stringify(r));
    }

    await invoke('toggle_recording');
    check('the recording runs', await until(async () => (await invoke('get_recording_state')).ok === 'recording', 10000));
    const speech = path.join(work, 'speech.wav');
    execFileSync('espeak-ng', ['-s', '150', '-w', speech, 'Hello, this is a dictation test.']);
    execFileSync('paplay', [speech], { env: app.env });

    // Silence after the speech stops the recording; the offline engine transcribes with the model.
    const entry = await until(
      () => invoke('get_history', { offset: 0, limit: 10 }).then((r) => r.ok?.entries?.[0] ?? null),
      120000,
      500,
    );
    check('the dictation ends in the history with the downloaded model',
      entry?.outputText === SENTENCE && entry?.transcriptionMode === 'offline' && entry?.transcriptionModel === 'whisper-tiny',
      JSON.stringify(entry));
  } finally {
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}, { OREVANI_MODEL_BASE_URL: base, OREVANI_MODEL_DIGEST: `whisper-tiny=${sha1},kotoba-whisper-v2=${pageSha256}` });
