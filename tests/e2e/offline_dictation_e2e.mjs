// One dictation through the real application with translation on the local server: the fake
// server installed where the application installs the real one, a generated Whisper model, speech
// played into the null sink, the translation pasted into a test window and kept in the history;
// then quitting stops the server the application started. Runs inside scripts/test-env.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { alive, check, childrenOf, exeOf, runE2e, until } from './harness.mjs';

const argv = process.argv.slice(2);
const opt = (name) => argv[argv.indexOf(name) + 1];
const FAKE = opt('--fake-ollama');
const MAKE_MODEL = opt('--make-model');
const PASTE_TARGET = opt('--paste-target');

const SENTENCE = 'Hello from the dictation test.';
const TRANSLATION = 'こんにちは、ディクテーションのテストです。';

const serverPort = await new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-local-server-'));
const config = path.join(work, 'fake-ollama.json');
const requestLog = path.join(work, 'requests.jsonl');
fs.writeFileSync(config, JSON.stringify({
  version: '0.21.0',
  models: ['gemma4:e4b'],
  chat: [{ content: `<|think|>translate it</|think|>\n\`\`\`\n${TRANSLATION}\n\`\`\`` }],
  request_log: requestLog,
}));

await runE2e(async (app) => {
  let target = null;
  let installed = null;
  try {
    const { invoke } = app;
    const dataDir = path.join(app.env.XDG_DATA_HOME, 'com.Orevani.app');

    // The server install and the speech model, where the application looks for them.
    installed = path.join(dataDir, 'ollama', '0.21.0', 'bin', 'ollama');
    fs.mkdirSync(path.dirname(installed), { recursive: true });
    fs.copyFileSync(FAKE, installed);
    fs.chmodSync(installed, 0o755);
    fs.mkdirSync(path.join(dataDir, 'models'), { recursive: true });
    execFileSync(MAKE_MODEL, ['--out', path.join(dataDir, 'models', 'ggml-tiny.bin'), '--sentence', SENTENCE]);

    const settings = [
      ['transcription_mode', '"offline"'], ['offline_model', '"whisper-tiny"'], ['transcription_language', '"en"'],
      ['silence_auto_stop', 'true'], ['silence_threshold_sec', '1'], ['sound_effect', 'false'],
      ['output_language', '"ja"'], ['translation_mode', '"offline"'], ['offline_translation_model', '"gemma4:e4b"'],
      ['translation_enabled', 'true'],
      // The dictionary entry below makes the run format; a model the server lacks leaves the text as it is.
      ['output_rules_mode', '"offline"'], ['offline_output_rules_model', '"not-pulled"'],
    ];
    for (const [key, value] of settings) {
      const r = await invoke('update_setting', { key, value });
      if (r.ok !== null) check(`setting ${key} is written`, false, JSON.stringify(r));
    }

    // A dictionary entry whose replacement carries a right-to-left override.
    const entry = await invoke('add_dictionary_entry', { reading: 'dictation', display: 'dicta\u202Etion' });
    check('the dictionary entry is added', entry.err === undefined, JSON.stringify(entry));

    // Switching translation on in offline mode starts the installed server as a child of the application.
    const serverPid = await until(() => childrenOf(app.pid).find((p) => exeOf(p) === fs.realpathSync(installed)), 15000);
    check('turning offline translation on starts the installed server', Boolean(serverPid));

    // The text goes into a test window that has the focus; the main window is put away.
    const entryFile = path.join(work, 'entry.txt');
    target = spawn(PASTE_TARGET, ['Orevani Dictation', entryFile], { env: app.env, stdio: 'ignore' });
    const targetWindow = await until(() => app.visibleWindows('Orevani Dictation'), 10000);
    const main = app.visibleWindows('Orevani');
    if (main) app.xdotool('windowunmap', '--sync', main.split('\n')[0]);
    app.xdotool('windowactivate', '--sync', targetWindow.split('\n')[0]);

    const started = await invoke('toggle_recording');
    check('toggle_recording starts a recording', started.err === undefined, JSON.stringify(started));
    check('the recording runs', Boolean(await until(async () => (await invoke('get_recording_state')).ok === 'recording', 5000)));
    const wav = path.join(work, 'speech.wav');
    execFileSync('espeak-ng', ['-s', '150', '-w', wav, 'Hello, this is a dictation test.']);
    execFileSync('paplay', [wav], { env: app.env });

    const entryText = () => (fs.existsSync(entryFile) ? fs.readFileSync(entryFile, 'utf8') : '');
    const pasted = await until(() => entryText() === TRANSLATION, 120000);
    check('the translation is pasted into the focused window', Boolean(pasted), entryText() || '(nothing)');

    const history = await invoke('get_history', { offset: 0, limit: 10 });
    const row = history.ok?.entries?.[0];
    check('the history keeps the transcript, without the override, and its translation',
      Boolean(row) && row.originalText === SENTENCE && row.translatedText === TRANSLATION &&
        row.outputText === TRANSLATION && row.outputLanguage === 'ja' && row.transcriptionMode === 'offline',
      JSON.stringify(history));

    const chats = fs.existsSync(requestLog)
      ? fs.readFileSync(requestLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l)).filter((r) => r.path === '/api/chat')
      : [];
    const body = chats.length ? JSON.parse(chats[0].body) : {};
    const user = (body.messages || []).find((m) => m.role === 'user');
    check('one chat asked the installed model to translate the transcript',
      chats.length === 1 && body.model === 'gemma4:e4b' && body.stream === false &&
        user?.content === `⟦OREVANI:INPUT:BEGIN⟧\n${SENTENCE}\n⟦OREVANI:INPUT:END⟧`,
      JSON.stringify(chats));

    // Quit: the application and the server it started are both gone within 10 s.
    const t0 = Date.now();
    await app.wd('DELETE', app.session('/window')).catch((e) => console.log(`(window close: ${e.message})`));
    check('quitting ends the application within 10 s', await until(() => !alive(app.pid), 10000), `${Date.now() - t0} ms`);
    check('the server the application started is gone too', Boolean(serverPid) && !fs.existsSync(`/proc/${serverPid}`),
      `pid ${serverPid}`);
    check('the stop is logged', app.logText().includes('Ollamaサーバー (自前 child) を停止しました'));
  } finally {
    if (target) target.kill('SIGTERM');
    // Nothing of ours outlives the run, whatever failed.
    for (const p of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)))
      if (installed && exeOf(Number(p)) === installed) process.kill(Number(p), 'SIGKILL');
    fs.rmSync(work, { recursive: true, force: true });
  }
}, { OREVANI_OLLAMA_BASE_URL: `http://127.0.0.1:${serverPort}`, OREVANI_FAKE_OLLAMA_CONFIG: config });
