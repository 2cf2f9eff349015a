// What every end-to-end run needs: a private home for the application, WebKitWebDriver with one
// session on the built executable, script calls into the page, polling and the check report.
// Runs inside scripts/test-env (X display with a window manager, D-Bus session).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const argv = process.argv.slice(2);
const opt = (name) => argv[argv.indexOf(name) + 1];
export const APP = opt('--app');
// The executable the driver ends up running, when --app is a launcher that execs it.
const APP_EXE = argv.includes('--app-exe') ? opt('--app-exe') : APP;
const DRIVER = opt('--driver') || 'WebKitWebDriver';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it answers something truthy or `ms` pass; answers its last value. */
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

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** Children of every thread of the process (a child belongs to the thread that started it). */
export function childrenOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((tid) =>
      fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

/** Every process below `pid`. */
export function descendantsOf(pid) {
  const out = [];
  for (const child of childrenOf(pid)) out.push(child, ...descendantsOf(child));
  return out;
}

/** The resolved executable of a process, or null. */
export function exeOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}
// A process that ends between the two looks counts as gone.
export const alive = (pid) => {
  try {
    return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
};

/**
 * Runs `body(app)` against one application started by the driver, then tears everything down and
 * ends the process with the checks' verdict. `extraEnv` is added to the application's environment.
 */
export async function runE2e(body, extraEnv = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-e2e-'));
  const env = {
    ...process.env,
    HOME: path.join(tmp, 'home'),
    XDG_DATA_HOME: path.join(tmp, 'data'),
    XDG_CONFIG_HOME: path.join(tmp, 'config'),
    XDG_CACHE_HOME: path.join(tmp, 'cache'),
    OREVANI_WEBDRIVER: '1',
    // A window-system call off the main thread ends the application instead of being logged.
    OREVANI_STRICT_MAIN_THREAD: '1',
    ...extraEnv,
  };
  for (const d of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) fs.mkdirSync(env[d], { recursive: true });
  const logDir = path.join(env.XDG_DATA_HOME, 'com.Orevani.app', 'logs');

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn(DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'] });

  const app = {
    env,
    sessionId: null,
    pid: null,
    async wd(method, url, body) {
      const res = await fetch(`${base}${url}`, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const json = await res.json().catch(() => ({}));
      if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json)}`);
      return json.value;
    },
    session: (url) => `/session/${app.sessionId}${url}`,
    exec: (script, args = []) => app.wd('POST', app.session('/execute/sync'), { script, args }),
    execAsync: (script, args = []) => app.wd('POST', app.session('/execute/async'), { script, args }),
    /** Calls the bridge from the page; answers {ok} or {err}. */
    invoke: (cmd, args = {}) =>
      app.execAsync(
        `const done = arguments[arguments.length - 1];
         window.__OREVANI__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
        [cmd, args],
      ),
    /** The first element matching a CSS selector, as a WebDriver element id. */
    async find(css) {
      const el = await app.wd('POST', app.session('/element'), { using: 'css selector', value: css });
      return Object.values(el)[0];
    },
    click: async (css) => app.wd('POST', app.session(`/element/${await app.find(css)}/click`), {}),
    text: (css) => app.exec('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [css]),
    logText() {
      if (!fs.existsSync(logDir)) return '';
      return fs.readdirSync(logDir).map((f) => fs.readFileSync(path.join(logDir, f), 'utf8')).join('');
    },
    visibleWindows(title) {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).toString().trim();
      } catch {
        return '';
      }
    },
    xdotool: (...args) => execFileSync('xdotool', args, { env }),
  };

  try {
    await until(async () => fetch(`${base}/status`).then((r) => r.ok).catch(() => false), 10000);
    const session = await app.wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: APP, args: [] } } },
    });
    app.sessionId = session.sessionId;
    app.pid = childrenOf(driver.pid).find((p) => exeOf(p) === fs.realpathSync(APP_EXE));
    check('the application started under the driver', Boolean(app.pid));
    await body(app);
  } catch (e) {
    check('no error in the run', false, e.stack || String(e));
  } finally {
    if (app.sessionId) await app.wd('DELETE', `/session/${app.sessionId}`).catch(() => {});
    // The web engine's own processes write into the data folder too and outlive a killed parent
    // for a moment: end them with it and wait (bounded) until they are gone before removing it.
    const processes = app.pid ? [app.pid, ...descendantsOf(app.pid)] : [];
    for (const p of processes) if (alive(p)) process.kill(p, 'SIGKILL');
    driver.kill('SIGTERM');
    await until(() => processes.every((p) => !alive(p)), 10000);
    try {
      fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
    } catch (e) {
      console.warn(`harness: could not remove ${tmp}: ${e.message}`);
    }
  }
  console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
  process.exit(failures ? 1 : 0);
}
