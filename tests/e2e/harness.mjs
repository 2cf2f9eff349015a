// What the end-to-end scripts share: a private home for the application, the WebKitWebDriver
// session that starts it, calls into its pages, and the list of checks with their verdict.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const argv = process.argv.slice(2);
/** The value following `--name` on the command line. */
export const opt = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it answers something truthy or `ms` pass; answers the last value. */
export async function until(fn, ms, step = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) return v;
    await sleep(step);
  }
}

let failures = 0;
export function check(name, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ` — ${detail}`}`);
  if (!ok) failures++;
}
/** Prints the verdict and ends the process with it. */
export function finish() {
  console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
  process.exit(failures ? 1 : 0);
}

/** Fresh home, data, config and cache directories; the application runs with automation allowed. */
export function privateEnvironment() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-e2e-'));
  const env = {
    ...process.env,
    HOME: path.join(tmp, 'home'),
    XDG_DATA_HOME: path.join(tmp, 'data'),
    XDG_CONFIG_HOME: path.join(tmp, 'config'),
    XDG_CACHE_HOME: path.join(tmp, 'cache'),
    OREVANI_WEBDRIVER: '1',
  };
  for (const d of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) fs.mkdirSync(env[d], { recursive: true });
  const dataDir = path.join(env.XDG_DATA_HOME, 'com.Orevani.app');
  return { tmp, env, dataDir, logDir: path.join(dataDir, 'logs') };
}

export function logText(logDir) {
  if (!fs.existsSync(logDir)) return '';
  return fs.readdirSync(logDir).map((f) => fs.readFileSync(path.join(logDir, f), 'utf8')).join('');
}

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
export const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/**
 * Starts the driver and, through a new session, the application. Answers the session: `wd` for
 * raw WebDriver calls, script execution in the current window, `invoke` of a command from the
 * page (answers {ok} or {err}), element helpers, and `end` (ends the session, the application if
 * it is still there, and the driver).
 */
export async function startSession({ app, driver, env }) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driverProc = spawn(driver, [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  let sessionId = null;

  async function wd(method, url, body) {
    const res = await fetch(`${base}${url}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json)}`);
    return json.value;
  }
  const s = (url) => `/session/${sessionId}${url}`;
  const execSync = (script, args = []) => wd('POST', s('/execute/sync'), { script, args });
  const execAsync = (script, args = []) => wd('POST', s('/execute/async'), { script, args });
  const invoke = (cmd, args = {}) =>
    execAsync(
      `const done = arguments[arguments.length - 1];
       window.__OREVANI__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
      [cmd, args],
    );
  const ELEMENT = 'element-6066-11e4-a52e-4f736d2c93ad';
  const find = async (css) => {
    const ref = await wd('POST', s('/element'), { using: 'css selector', value: css });
    return ref[ELEMENT] ?? Object.values(ref)[0];
  };
  const click = async (css) => wd('POST', s(`/element/${await find(css)}/click`), {});
  const type = async (css, text) => wd('POST', s(`/element/${await find(css)}/value`), { text });

  await until(async () => fetch(`${base}/status`).then((r) => r.ok).catch(() => false), 10000);
  const session = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: app, args: [] } } },
  });
  sessionId = session.sessionId;
  const appPid = childrenOf(driverProc.pid).find((p) => {
    try {
      return fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(app);
    } catch {
      return false;
    }
  });

  async function end() {
    await wd('DELETE', `/session/${sessionId}`).catch(() => {});
    if (appPid && alive(appPid)) process.kill(appPid, 'SIGKILL');
    driverProc.kill('SIGTERM');
  }

  return { sessionId, appPid, wd, execSync, execAsync, invoke, find, click, type, end };
}
