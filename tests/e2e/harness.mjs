// What the end-to-end scripts share: a private home for the application, checks, polling, and a
// WebKitWebDriver session that starts the application and calls its commands from the page.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function options() {
  const argv = process.argv.slice(2);
  return (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
}

// HOME and the XDG directories in a fresh temporary directory, so nothing of the user's is read.
export function privateEnv(extra = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-e2e-'));
  const env = {
    ...process.env,
    HOME: path.join(tmp, 'home'),
    XDG_DATA_HOME: path.join(tmp, 'data'),
    XDG_CONFIG_HOME: path.join(tmp, 'config'),
    XDG_CACHE_HOME: path.join(tmp, 'cache'),
    OREVANI_WEBDRIVER: '1',
    ...extra,
  };
  for (const d of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) fs.mkdirSync(env[d], { recursive: true });
  const dataDir = path.join(env.XDG_DATA_HOME, 'com.Orevani.app');
  return { tmp, env, dataDir, logDir: path.join(dataDir, 'logs') };
}

let failures = 0;
export function check(name, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ` — ${detail}`}`);
  if (!ok) failures++;
}
export function finish() {
  console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
  process.exit(failures ? 1 : 0);
}

export async function until(fn, ms, step = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) return v;
    await sleep(step);
  }
}

export function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export function visibleWindows(env, title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).toString().trim();
  } catch {
    return '';
  }
}

export function logText(logDir) {
  if (!fs.existsSync(logDir)) return '';
  return fs.readdirSync(logDir).map((f) => fs.readFileSync(path.join(logDir, f), 'utf8')).join('');
}

// Children of every thread of the process (a child belongs to the thread that started it).
export function childrenOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((tid) =>
      fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

export function exeOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

export const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');

// Starts WebKitWebDriver and, through a session, the application; answers the calls a script needs.
export async function startSession(app, driverPath, env) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn(driverPath, [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  let sessionId = null;
  const wd = async (method, url, body) => {
    const res = await fetch(`${base}${url}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json)}`);
    return json.value;
  };
  const execAsync = (script, args = []) => wd('POST', `/session/${sessionId}/execute/async`, { script, args });
  const execSync = (script, args = []) => wd('POST', `/session/${sessionId}/execute/sync`, { script, args });
  // Calls a command from the page; answers {ok} or {err}.
  const invoke = (cmd, args = {}) =>
    execAsync(
      `const done = arguments[arguments.length - 1];
       window.__OREVANI__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
      [cmd, args],
    );

  await until(async () => fetch(`${base}/status`).then((r) => r.ok).catch(() => false), 10000);
  const session = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: app, args: [] } } },
  });
  sessionId = session.sessionId;
  const appPid = childrenOf(driver.pid).find((p) => exeOf(p) === fs.realpathSync(app));
  await until(() => execSync('return typeof window.__OREVANI__ === "object" && window.__OREVANI__.label;'), 10000);

  return {
    appPid,
    wd,
    execAsync,
    execSync,
    invoke,
    get sessionId() {
      return sessionId;
    },
    // The session closing the main view ends the application.
    closeWindow: () => wd('DELETE', `/session/${sessionId}/window`),
    async end() {
      if (sessionId) await wd('DELETE', `/session/${sessionId}`).catch(() => {});
      if (appPid && alive(appPid)) process.kill(appPid, 'SIGKILL');
      driver.kill('SIGTERM');
    },
  };
}
