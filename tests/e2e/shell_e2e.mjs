// Drives the real application through WebKitWebDriver: the bridge from the page, core events to
// both windows, the capability refusal, close-hides, a second start showing the window, and quit.
// Runs inside scripts/test-env (X display with a window manager, D-Bus session).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { alive, checks, options, privateEnv, until, webDriver } from './webdriver.mjs';

const opt = options();
const APP = opt('--app');
const DRIVER = opt('--driver') || 'WebKitWebDriver';

const { tmp, env, logText } = privateEnv();
const tally = checks();
const { check } = tally;
function visibleWindows(title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).toString().trim();
  } catch {
    return '';
  }
}

const session = await webDriver(DRIVER, APP, env);
const { wd, execAsync, invoke } = session;

try {
  const appPid = await session.open();
  const sessionId = session.sessionId;
  check('the application started under the driver', Boolean(appPid));

  const bridge = await until(
    () => wd('POST', `/session/${sessionId}/execute/sync`, {
      script: 'return typeof window.__OREVANI__ === "object" && window.__OREVANI__.label;',
      args: [],
    }),
    10000,
  );
  check('the bridge is present in the main page', bridge === 'main', String(bridge));

  const rendered = await until(
    () => wd('POST', `/session/${sessionId}/execute/sync`, {
      script: 'const r = document.getElementById("root"); return Boolean(r && r.childNodes.length);',
      args: [],
    }),
    10000,
  );
  check('the embedded page ran its script', rendered === true);

  const csp = await execAsync(`const done = arguments[arguments.length - 1];
    document.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective), { once: true });
    const s = document.createElement('script');
    s.src = 'https://example.invalid/x.js';
    document.head.appendChild(s);
    setTimeout(() => done('loaded'), 3000);`);
  check('a script from another origin is refused by the page policy', String(csp).startsWith('script-src'), String(csp));

  const version = await invoke('get_app_version');
  check('get_app_version answers "1.0.0"', version.ok === '1.0.0', JSON.stringify(version));

  const settings = await invoke('get_settings');
  const s = settings.ok || {};
  check(
    'get_settings answers the defaults',
    s.language === 'ja' && s.autoStart === true && s.startMinimized === false && s.widgetDisplayPreset === 'always' &&
      s.toggleHotkeyKey === 'Space' && s.transcriptionMode === 'online',
    JSON.stringify(settings),
  );

  const refused = await invoke('plugin:window|close');
  check('a shell command outside the capability is refused',
    refused.err === 'Command plugin:window|close not allowed by ACL', JSON.stringify(refused));

  const unknown = await invoke('no_such_command');
  check('an unknown command is rejected with a text', typeof unknown.err === 'string' && unknown.err.includes('no_such_command'),
    JSON.stringify(unknown));

  const scale = await invoke('plugin:window|scale_factor');
  check('a granted window operation answers', typeof scale.ok === 'number', JSON.stringify(scale));

  // Core events reach both windows.
  const handles = await wd('GET', `/session/${sessionId}/window/handles`);
  const mainHandle = await wd('GET', `/session/${sessionId}/window`);
  const listenScript = `const done = arguments[arguments.length - 1];
    window.__e2eEvents = [];
    window.__OREVANI__.listen('e2e-ping', (e) => window.__e2eEvents.push(e)).then(() => done(window.__OREVANI__.label));`;
  const labels = [];
  for (const h of handles) {
    await wd('POST', `/session/${sessionId}/window`, { handle: h });
    labels.push(await execAsync(listenScript));
  }
  await wd('POST', `/session/${sessionId}/window`, { handle: mainHandle });
  check('both windows are reachable', labels.includes('main') && labels.includes('widget'), JSON.stringify(labels));
  await invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 7 } });
  const received = [];
  for (const h of handles) {
    await wd('POST', `/session/${sessionId}/window`, { handle: h });
    const got = await until(
      () => wd('POST', `/session/${sessionId}/execute/sync`, { script: 'return window.__e2eEvents;', args: [] })
        .then((v) => (v && v.length ? v : null)),
      5000,
    );
    received.push(JSON.stringify(got));
  }
  await wd('POST', `/session/${sessionId}/window`, { handle: mainHandle });
  check('an event from the core reaches every window',
    received.length === 2 && received.every((r) => r === JSON.stringify([{ event: 'e2e-ping', payload: { n: 7 } }])),
    JSON.stringify(received));

  // The widget window runs the embedded page's widget route and shows its bar.
  let bar = null;
  for (const h of handles) {
    await wd('POST', `/session/${sessionId}/window`, { handle: h });
    const label = await wd('POST', `/session/${sessionId}/execute/sync`, { script: 'return window.__OREVANI__.label;', args: [] });
    if (label !== 'widget') continue;
    bar = await until(
      () => wd('POST', `/session/${sessionId}/execute/sync`, {
        script: 'return location.hash === "#/widget" && Boolean(document.querySelector("[data-testid=widget-bar]"));',
        args: [],
      }).then((v) => v || null),
      10000,
    );
  }
  await wd('POST', `/session/${sessionId}/window`, { handle: mainHandle });
  check('the widget window opens the widget route and shows the bar', bar === true, String(bar));

  // Close hides; a second start shows again.
  const shown = await until(() => visibleWindows('Orevani'), 5000);
  check('the main window is shown at a first start without a key', Boolean(shown));
  if (shown) {
    execFileSync('xdotool', ['windowactivate', '--sync', shown.split('\n')[0]], { env });
    execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4'], { env });
    const hidden = await until(() => !visibleWindows('Orevani'), 5000);
    check('closing the main window hides it', hidden);
    check('the close is logged', logText().includes("ウィンドウ 'main' の閉じるボタンが押されました（非表示にします）"));
    const stillThere = await invoke('get_app_version');
    check('the page lives on while hidden', stillThere.ok === '1.0.0', JSON.stringify(stillThere));
    const second = spawn(APP, [], { env, stdio: 'ignore' });
    const secondCode = await new Promise((r) => second.on('exit', r));
    check('a second start hands over and ends', secondCode === 0, String(secondCode));
    check('a second start shows the main window again', Boolean(await until(() => visibleWindows('Orevani'), 5000)));
  }

  // Quit: the session closing the main view ends the application.
  const t0 = Date.now();
  await wd('DELETE', `/session/${sessionId}/window`).catch((e) => console.log(`(window close: ${e.message})`));
  const gone = appPid ? await until(() => !alive(appPid), 10000) : false;
  check('quitting ends the process within 10 s', gone, `${Date.now() - t0} ms`);
  check('the completion line is logged', logText().includes('アプリケーション終了処理が完了しました'));
} catch (e) {
  check('no error in the run', false, e.stack || String(e));
} finally {
  await session.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(tally.failures ? `${tally.failures} check(s) failed` : 'all checks passed');
process.exit(tally.failures ? 1 : 0);
