// Online dictation through the real application, driven by WebKitWebDriver: the OpenAI key is
// stored in the Secret Service through the key command, speech is played into the PulseAudio
// null sink, and a loopback mock of the transcription and chat services answers. The transcript
// lands in the history and in a GTK test window; with translation on, the mock chat's translation
// is what is pasted and stored. Runs inside scripts/test-env.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { check, runE2e, sleep, until } from './harness.mjs';

const argv = process.argv.slice(2);
const PASTE_TARGET = argv[argv.indexOf('--paste-target') + 1];
const KEY = 'sk-e2e-0123456789abcdef';
const TRANSCRIPT = 'Mock transcript from the cloud.';
const TRANSLATION = 'Translated by the mock chat.';
// A hostile service's transcript: a NUL, a colour escape, a bell and a direction override.
const HOSTILE = 'a\u0000b\u001b[31mred\u0007\u202eevil';
const HOSTILE_CLEANED = 'ab[31mredevil';
let transcript = TRANSCRIPT;

// The services, on 127.0.0.1 only.
const seen = [];
const services = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    seen.push({ path: req.url, auth: req.headers.authorization, type: req.headers['content-type'] || '', body });
    res.setHeader('Content-Type', 'application/json');
    if (req.url === '/v1/audio/transcriptions') res.end(JSON.stringify({ text: transcript }));
    else if (req.url === '/v1/chat/completions') res.end(JSON.stringify({ choices: [{ message: { content: TRANSLATION } }] }));
    else {
      res.statusCode = 404;
      res.end('{}');
    }
  });
});
await new Promise((r) => services.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${services.address().port}`;

await runE2e(
  async (app) => {
    const { invoke } = app;
    await until(() => app.exec('return Boolean(window.__OREVANI__);'), 15000);
    const stored = await invoke('set_api_key', { key: KEY });
    check('the key is stored in the Secret Service', stored.ok === null, JSON.stringify(stored));
    try {
      const settings = {
        transcription_mode: '"online"',
        online_model: '"whisper-1"',
        transcription_language: '"ja"',
        sound_effect: 'false',
      };
      for (const [key, value] of Object.entries(settings)) await invoke('update_setting', { key, value });

      // The window the text goes into: the newest window has the focus.
      const entry = path.join(app.env.HOME, 'entry.txt');
      const target = spawn(PASTE_TARGET, ['Orevani Online Target', entry], { env: app.env, stdio: 'ignore' });
      try {
        check('the target window is shown', Boolean(await until(() => app.visibleWindows('Orevani Online Target'), 10000)));
        await sleep(500);
        const speech = path.join(app.env.HOME, 'speech.wav');
        execFileSync('espeak-ng', ['-s', '150', '-w', speech, 'Hello, this is a dictation test.']);
        const state = async () => (await invoke('get_recording_state')).ok;
        const history = async () => (await invoke('get_history', { offset: 0, limit: 20 })).ok;
        const pasted = () => (fs.existsSync(entry) ? fs.readFileSync(entry, 'utf8') : '');
        async function dictate() {
          const before = (await history())?.totalCount ?? 0;
          await invoke('toggle_recording');
          if ((await until(async () => (await state()) === 'recording', 10000)) !== true) return null;
          execFileSync('paplay', [speech], { env: app.env });
          await sleep(300);
          await invoke('toggle_recording');
          const done = await until(async () => ((await history())?.totalCount ?? 0) > before && (await state()) === 'idle', 60000);
          return done ? (await history()).entries[0] : null;
        }

        const first = await dictate();
        check('the online dictation is stored', Boolean(first), app.logText().slice(-3000));
        check('the history row holds the mock transcript', first?.originalText === TRANSCRIPT && first?.outputText === TRANSCRIPT,
          JSON.stringify(first));
        check('the row is an online transcription with whisper-1',
          first?.transcriptionMode === 'online' && first?.transcriptionModel === 'whisper-1', JSON.stringify(first));
        check('the transcript is pasted into the target window', (await until(() => pasted() === TRANSCRIPT, 10000)) === true,
          pasted());
        const upload = seen.find((s) => s.path === '/v1/audio/transcriptions');
        check('the upload carries the stored key', upload?.auth === `Bearer ${KEY}`, upload?.auth);
        check('the upload is a form with the WAV file',
          Boolean(upload?.type.startsWith('multipart/form-data') && upload.body.includes('filename="audio.wav"')), upload?.type);

        for (const [key, value] of Object.entries({
          translation_enabled: 'true',
          translation_mode: '"online"',
          output_language: '"en"',
          online_translation_model: '"gpt-4.1-mini"',
        }))
          await invoke('update_setting', { key, value });
        const second = await dictate();
        check('the translated dictation is stored', Boolean(second), app.logText().slice(-3000));
        check('the history row holds transcript and translation',
          second?.originalText === TRANSCRIPT && second?.translatedText === TRANSLATION && second?.outputText === TRANSLATION,
          JSON.stringify(second));
        check('the translation is what is pasted', (await until(() => pasted() === TRANSCRIPT + TRANSLATION, 10000)) === true,
          pasted());
        const chat = seen.find((s) => s.path === '/v1/chat/completions');
        const chatBody = chat ? JSON.parse(chat.body.toString('utf8')) : null;
        check('the chat asks for a translation from Japanese to English',
          Boolean(chatBody?.messages?.[0]?.content.includes('from Japanese to English') && chatBody.model === 'gpt-4.1-mini'),
          JSON.stringify(chatBody));

        // Control characters from the service reach neither the history nor the window.
        await invoke('update_setting', { key: 'translation_enabled', value: 'false' });
        transcript = HOSTILE;
        const third = await dictate();
        check('the hostile dictation is stored', Boolean(third), app.logText().slice(-3000));
        check('the history row holds the transcript without control characters',
          third?.originalText === HOSTILE_CLEANED && third?.outputText === HOSTILE_CLEANED, JSON.stringify(third));
        const expected = TRANSCRIPT + TRANSLATION + HOSTILE_CLEANED;
        check('the cleaned transcript is what is pasted', (await until(() => pasted() === expected, 10000)) === true,
          JSON.stringify(pasted()));
      } finally {
        target.kill('SIGTERM');
      }
    } finally {
      await invoke('delete_api_key');
    }
  },
  { OREVANI_OPENAI_BASE_URL: base },
);
services.close();
