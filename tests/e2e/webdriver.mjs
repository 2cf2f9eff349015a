// What the end-to-end scripts share: a private home for the application, the checks' tally, and a
// WebKitWebDriver session whose page calls the bridge.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

export function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');

// The command line's `--name value` options.
export function options() {
  const argv = process.argv.slice(2);
  return (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
}

// A fresh home and data directories, with test automation on.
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
  const logDir = path.join(dataDir, 'logs');
  const logText = () =>
    fs.existsSync(logDir) ? fs.readdirSync(logDir).map((f) => fs.readFileSync(path.join(logDir, f), 'utf8')).join('') : '';
  return { tmp, env, dataDir, logText };
}

export function checks() {
  let failures = 0;
  return {
    check(name, ok, detail = '') {
      console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ` — ${detail}`}`);
      if (!ok) failures++;
    },
    get failures() {
      return failures;
    },
  };
}

// Starts the driver; `open()` starts the application in a session and finds its process.
export async function webDriver(driverPath, appPath, env) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn(driverPath, [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  const s = { driver, sessionId: null, appPid: null };
  s.wd = async (method, url, body) => {
    const res = await fetch(`${base}${url}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json)}`);
    return json.value;
  };
  s.execAsync = (script, args = []) => s.wd('POST', `/session/${s.sessionId}/execute/async`, { script, args });
  s.execSync = (script, args = []) => s.wd('POST', `/session/${s.sessionId}/execute/sync`, { script, args });
  // Calls the bridge from the page; answers {ok} or {err}.
  s.invoke = (cmd, args = {}) =>
    s.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__OREVANI__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
      [cmd, args],
    );
  s.open = async () => {
    await until(async () => fetch(`${base}/status`).then((r) => r.ok).catch(() => false), 10000);
    const session = await s.wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: appPath, args: [] } } },
    });
    s.sessionId = session.sessionId;
    s.appPid = childrenOf(driver.pid).find((p) => {
      try {
        return fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(appPath);
      } catch {
        return false;
      }
    });
    return s.appPid;
  };
  s.close = async () => {
    if (s.sessionId) await s.wd('DELETE', `/session/${s.sessionId}`).catch(() => {});
    if (s.appPid && alive(s.appPid)) process.kill(s.appPid, 'SIGKILL');
    driver.kill('SIGTERM');
  };
  return s;
}
