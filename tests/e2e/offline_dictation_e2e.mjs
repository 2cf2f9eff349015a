// One dictation through the real application with translation on the local server: the fake
// server installed where the application installs the real one, a generated Whisper model, speech
// played into the null sink, the translation pasted into a test window and kept in the history;
// then quitting stops the server the application started.
// Runs inside scripts/test-env (X display with a window manager, D-Bus, PulseAudio null sink).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  alive, check, childrenOf, exeOf, finish, freePort, options, privateEnv, startSession, until, visibleWindows,
} from './harness.mjs';

const opt = options();
const APP = opt('--app');
const DRIVER = opt('--driver') || 'WebKitWebDriver';
const FAKE = opt('--fake-ollama');
const MAKE_MODEL = opt('--make-model');
const PASTE_TARGET = opt('--paste-target');

const serverPort = await freePort();
const { tmp, env, dataDir } = privateEnv({
  OREVANI_OLLAMA_BASE_URL: `http://127.0.0.1:${serverPort}`,
  OREVANI_FAKE_OLLAMA_CONFIG: '',
});
const config = path.join(tmp, 'fake-ollama.json');
const requestLog = path.join(tmp, 'requests.jsonl');
env.OREVANI_FAKE_OLLAMA_CONFIG = config;

const sentence = 'Hello from the dictation test.';
const translation = 'こんにちは、ディクテーションのテストです。';
fs.writeFileSync(config, JSON.stringify({
  version: '0.21.0',
  models: ['gemma4:e4b'],
  chat: [{ content: `<|think|>translate it</|think|>\n\`\`\`\n${translation}\n\`\`\`` }],
  request_log: requestLog,
}));

// The server install and the speech model, where the application looks for them.
const installed = path.join(dataDir, 'ollama', '0.21.0', 'bin', 'ollama');
fs.mkdirSync(path.dirname(installed), { recursive: true });
fs.copyFileSync(FAKE, installed);
fs.chmodSync(installed, 0o755);
fs.mkdirSync(path.join(dataDir, 'models'), { recursive: true });
execFileSync(MAKE_MODEL, ['--out', path.join(dataDir, 'models', 'ggml-tiny.bin'), '--sentence', sentence]);

let session = null;
let target = null;
try {
  session = await startSession(APP, DRIVER, env);
  check('the application started under the driver', Boolean(session.appPid));

  const settings = [
    ['transcription_mode', '"offline"'], ['offline_model', '"whisper-tiny"'], ['transcription_language', '"en"'],
    ['silence_auto_stop', 'true'], ['silence_threshold_sec', '1'], ['sound_effect', 'false'],
    ['output_language', '"ja"'], ['translation_mode', '"offline"'], ['offline_translation_model', '"gemma4:e4b"'],
    ['translation_enabled', 'true'],
  ];
  for (const [key, value] of settings) {
    const r = await session.invoke('update_setting', { key, value });
    if (r.err !== undefined) check(`update_setting ${key}`, false, JSON.stringify(r));
  }

  // Switching translation on in offline mode starts the installed server as a child of the application.
  const serverPid = await until(
    () => childrenOf(session.appPid).find((p) => exeOf(p) === fs.realpathSync(installed)),
    15000,
  );
  check('turning offline translation on starts the installed server', Boolean(serverPid));

  // The text goes into a test window that has the focus; the main window is put away.
  const entryFile = path.join(tmp, 'entry.txt');
  target = spawn(PASTE_TARGET, ['Orevani Dictation', entryFile], { env, stdio: 'ignore' });
  const targetWindow = await until(() => visibleWindows(env, 'Orevani Dictation'), 10000);
  const main = visibleWindows(env, 'Orevani');
  if (main) execFileSync('xdotool', ['windowunmap', '--sync', main.split('\n')[0]], { env });
  execFileSync('xdotool', ['windowactivate', '--sync', targetWindow.split('\n')[0]], { env });

  const started = await session.invoke('toggle_recording');
  check('toggle_recording starts a recording', started.err === undefined, JSON.stringify(started));
  const recording = await until(async () => (await session.invoke('get_recording_state')).ok === 'recording', 5000);
  check('the recording runs', Boolean(recording));
  const wav = path.join(tmp, 'speech.wav');
  execFileSync('espeak-ng', ['-s', '150', '-w', wav, 'Hello, this is a dictation test.'], { env });
  execFileSync('paplay', [wav], { env });

  const pasted = await until(() => fs.existsSync(entryFile) && fs.readFileSync(entryFile, 'utf8') === translation, 120000);
  check('the translation is pasted into the focused window', Boolean(pasted),
    fs.existsSync(entryFile) ? fs.readFileSync(entryFile, 'utf8') : '(nothing)');

  const history = await session.invoke('get_history', { offset: 0, limit: 10 });
  const row = history.ok && history.ok.entries && history.ok.entries[0];
  check('the history keeps the transcript and its translation',
    Boolean(row) && row.originalText === sentence && row.translatedText === translation &&
      row.outputText === translation && row.outputLanguage === 'ja' && row.transcriptionMode === 'offline',
    JSON.stringify(history));

  const chats = fs.existsSync(requestLog)
    ? fs.readFileSync(requestLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l)).filter((r) => r.path === '/api/chat')
    : [];
  const body = chats.length ? JSON.parse(chats[0].body) : {};
  const user = (body.messages || []).find((m) => m.role === 'user');
  check('one chat asked the installed model to translate the transcript',
    chats.length === 1 && body.model === 'gemma4:e4b' && body.stream === false &&
      user && user.content === `⟦OREVANI:INPUT:BEGIN⟧\n${sentence}\n⟦OREVANI:INPUT:END⟧`,
    JSON.stringify(chats));

  // Quit: the application and the server it started are both gone within 10 s.
  const t0 = Date.now();
  await session.closeWindow().catch((e) => console.log(`(window close: ${e.message})`));
  const appGone = await until(() => !alive(session.appPid), 10000);
  check('quitting ends the application within 10 s', appGone, `${Date.now() - t0} ms`);
  check('the server the application started is gone too', Boolean(serverPid) && !fs.existsSync(`/proc/${serverPid}`),
    `pid ${serverPid}`);
} catch (e) {
  check('no error in the run', false, e.stack || String(e));
} finally {
  if (session) await session.end();
  if (target) target.kill('SIGTERM');
  for (const p of fs.existsSync('/proc') ? fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)) : []) {
    if (exeOf(Number(p)) === installed) process.kill(Number(p), 'SIGKILL');
  }
  fs.rmSync(tmp, { recursive: true, force: true });
}
finish();
