// The local server's install through the real application: ollama_download_binary fetches a release
// archive (holding the fake server) from a loopback release site, checks it against the site's
// sha256sum.txt, unpacks it, starts the server, and ollama_get_status then reports it installed and
// running. Runs inside scripts/test-env.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { check, exeOf, runE2e, until } from './harness.mjs';
import { startReleaseServer } from './release_server.mjs';

const argv = process.argv.slice(2);
const FAKE = argv[argv.indexOf('--fake-ollama') + 1];

const serverPort = await new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-install-'));
const config = path.join(work, 'fake-ollama.json');
fs.writeFileSync(config, JSON.stringify({ version: '0.21.0', models: ['translategemma:latest'] }));
const site = await startReleaseServer({ program: FAKE });

await runE2e(async (app) => {
  let installed = null;
  try {
    const { exec, execAsync, invoke } = app;
    installed = path.join(app.env.XDG_DATA_HOME, 'com.Orevani.app', 'ollama', '0.21.0', 'bin', 'ollama');
    await until(() => exec('return typeof window.__OREVANI__ === "object";').catch(() => false), 10000);
    await execAsync(`const done = arguments[arguments.length - 1];
      window.__events = [];
      window.__OREVANI__.listen('ollama-progress', (e) => window.__events.push(e.payload)).then(() => done(true));`);

    const before = await invoke('ollama_get_status');
    check('before the install the status says nothing is there',
      before.ok?.binaryInstalled === false && before.ok?.serverRunning === false, JSON.stringify(before));

    const answer = await invoke('ollama_download_binary');
    check('ollama_download_binary answers null', answer.ok === null, JSON.stringify(answer));
    check('the digest came from the checksum list beside the archive',
      site.requests.some((p) => p.endsWith('/sha256sum.txt')) && site.requests.some((p) => p.endsWith('.tar.gz')),
      JSON.stringify(site.requests));
    check('the server is installed, runnable, byte for byte',
      fs.existsSync(installed) && (fs.statSync(installed).mode & 0o777) === 0o755 &&
        fs.readFileSync(installed).equals(fs.readFileSync(FAKE)));
    check('no archive is left beside it', !fs.readdirSync(path.dirname(path.dirname(installed))).some((f) => f.startsWith('ollama.')));

    const events = await until(
      () => exec('return window.__events;').then((v) => (v?.some((e) => e.phase === 'complete') ? v : null)), 5000);
    const phases = (events || []).map((e) => e.phase).filter((p, i, all) => i === 0 || all[i - 1] !== p);
    check('the progress runs binary, extracting, starting, complete',
      JSON.stringify(phases) === JSON.stringify(['binary', 'extracting', 'starting', 'complete']), JSON.stringify(phases));

    const after = await invoke('ollama_get_status');
    check('the status then reports the server installed and running, with its model',
      after.ok?.binaryInstalled === true && after.ok?.serverRunning === true && after.ok?.modelAvailable === true &&
        after.ok?.currentModel === 'translategemma',
      JSON.stringify(after));
    check('the running server is the installed one',
      fs.readdirSync('/proc').some((d) => /^\d+$/.test(d) && exeOf(Number(d)) === installed));
  } finally {
    for (const p of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)))
      if (installed && exeOf(Number(p)) === installed) process.kill(Number(p), 'SIGKILL');
    await site.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}, {
  OREVANI_OLLAMA_RELEASE_URL: site.url,
  OREVANI_OLLAMA_BASE_URL: `http://127.0.0.1:${serverPort}`,
  OREVANI_FAKE_OLLAMA_CONFIG: config,
});
