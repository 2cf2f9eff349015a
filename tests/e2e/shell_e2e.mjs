// Drives the real application through WebKitWebDriver: the bridge from the page, core events to
// both windows, the capability refusal, close-hides, a second start showing the window, and quit.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { APP, alive, check, runE2e, until } from './harness.mjs';

// A stand-in for xdg-open that writes down the environment the browser would get.
const fakeBin = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-fake-open-'));
const openedEnv = path.join(fakeBin, 'env.txt');
fs.writeFileSync(path.join(fakeBin, 'xdg-open'), `#!/bin/sh\nenv > "${openedEnv}.tmp" && mv "${openedEnv}.tmp" "${openedEnv}"\n`, {
  mode: 0o755,
});

// A key-check server that takes every connection and never answers, until it lets them all go.
const stalled = new Set();
const silent = net.createServer((socket) => {
  stalled.add(socket);
  socket.on('close', () => stalled.delete(socket));
  socket.on('error', () => {});
});
await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
const silentUrl = `http://127.0.0.1:${silent.address().port}`;

// GTK keeps the GL visuals it found in this root-window property, and only a program that finds
// none probes GL itself: the application must not load the GL driver even as the first one.
execFileSync('xprop', ['-root', '-remove', 'GDK_VISUALS']);

await runE2e(async (app) => {
  const { exec, execAsync, invoke, wd, session } = app;

  const bridge = await until(
    () => exec('return typeof window.__OREVANI__ === "object" && window.__OREVANI__.label;'),
    10000,
  );
  check('the bridge is present in the main page', bridge === 'main', String(bridge));

  const rendered = await until(
    () => exec('const r = document.getElementById("root"); return Boolean(r && r.childNodes.length);'),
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

  // What a page sends is quoted back cut to 200 characters: a huge command name, link and label.
  const huge = 'x'.repeat(100000);
  const cut = (head) => head + 'x'.repeat(200 - [...head].length) + '…';
  const hugeRefusals = [
    [await invoke(`plugin:${huge}`), `Command ${cut('plugin:')} not allowed by ACL`],
    [await invoke('plugin:opener|open_url', { url: `ftp://${huge}` }), `Not allowed to open url ${cut('ftp://')}`],
    [await invoke('plugin:window|set_size', { label: huge, value: { width: 10, height: 10 } }), `window not found: ${cut('')}`],
  ];
  for (const [got, want] of hugeRefusals) {
    check(`a huge input is quoted back cut: ${want.slice(0, 30)}`, got.err === want, JSON.stringify(got).slice(0, 300));
  }

  const unknown = await invoke('no_such_command');
  check('an unknown command is rejected with a text', typeof unknown.err === 'string' && unknown.err.includes('no_such_command'),
    JSON.stringify(unknown));

  // The widget's polls travel by name alone and are answered in the same round trip.
  const polled = await invoke('get_recording_state');
  check('a polled command answers through its own handler', polled.ok === 'idle', JSON.stringify(polled));
  const direct = await execAsync(`const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.orevaniPolled;
    Promise.all([h.postMessage('get_recording_state'), h.postMessage('get_settings'), h.postMessage(42)])
      .then((texts) => done(texts.map((t) => JSON.parse(t))), (e) => done(String(e)));`);
  check(
    'the polled handler answers polled commands only, and a message that is not a name with a text',
    Array.isArray(direct) && direct[0].ok === 'idle' && typeof direct[1].error === 'string' &&
      direct[1].error.includes('get_settings') && direct[2].error === 'invalid invoke message: missing command name',
    JSON.stringify(direct),
  );

  // Hostile messages through the page's bridge: the arguments' text is what the page would have
  // sent had its serialiser managed (100,000 levels deep), and a name with a NUL inside.
  for (const cmd of ['get_settings', 'add_rule', 'plugin:event|emit']) {
    const deep = await execAsync(`const done = arguments[arguments.length - 1];
      const text = '{"payload":' + '['.repeat(100000) + ']'.repeat(100000) + '}';
      const stringify = JSON.stringify;
      JSON.stringify = () => text;
      let call;
      try { call = window.__OREVANI__.invoke(arguments[0], {}); } finally { JSON.stringify = stringify; }
      call.then((v) => done({ ok: v }), (e) => done({ err: e }));`, [cmd]);
    check(`arguments nested 100,000 levels deep are refused for ${cmd}`,
      deep.err === `invalid args for command \`${cmd}\`: the arguments nest deeper than 512 levels`, JSON.stringify(deep));
  }
  const afterDeep = await invoke('get_app_version');
  check('the application answers after the deep messages', afterDeep.ok === '1.0.0' && alive(app.pid), JSON.stringify(afterDeep));
  const nul = await invoke('get_settings\u0000x');
  check('a command name with a NUL inside is not found under its whole name',
    nul.err === 'Command get_settings\u0000x not found', JSON.stringify(nul));

  // Commands that wait (a save dialog, key checks against a server that never answers) hold no
  // thread the quick ones need: with 100 of them open, get_settings still answers at once.
  const visibleOfApp = () => {
    try {
      return app.xdotool('search', '--onlyvisible', '--pid', String(app.pid)).toString().split('\n').filter(Boolean);
    } catch {
      return [];  // none visible
    }
  };
  const windowsBefore = new Set(visibleOfApp());
  await exec(`window.__e2eWaits = [];
    const keep = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e })).then((r) => window.__e2eWaits.push(r));
    keep(window.__OREVANI__.invoke('save_text_file',
      { defaultName: 'e2e.csv', content: 'a', filterName: 'CSV', filterExtensions: ['csv'] }));
    for (let i = 0; i < 99; i++) keep(window.__OREVANI__.invoke('validate_api_key', { key: 'sk-e2e' }));`);
  const allStalled = await until(() => stalled.size >= 99, 10000);
  check('99 key checks wait on the server at once', allStalled, `${stalled.size} connections`);
  const dialog = await until(() => visibleOfApp().find((w) => !windowsBefore.has(w)), 10000);
  check('the save dialog is shown', Boolean(dialog));
  const second = await invoke('save_text_file', { defaultName: 'b.csv', content: 'b', filterName: 'CSV', filterExtensions: ['csv'] });
  check('a second save dialog is refused while one is open',
    second.err === 'ファイル保存に失敗: a save dialog is already open', JSON.stringify(second));
  const timings = await execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const out = [];
      for (let i = 0; i < 5; i++) {
        const t0 = performance.now();
        const r = await Promise.race([
          window.__OREVANI__.invoke('get_settings').then(() => 'ok', (e) => String(e)),
          new Promise((resolve) => setTimeout(() => resolve('no answer within 2 s'), 2000)),
        ]);
        out.push({ r, ms: performance.now() - t0 });
      }
      return out;
    })().then(done);`);
  console.log(`get_settings with 100 waits open: ${timings.map((t) => `${t.ms.toFixed(1)} ms`).join(', ')}`);
  check('get_settings answers within 50 ms while 100 commands wait',
    timings.every((t) => t.r === 'ok' && t.ms < 50), JSON.stringify(timings));
  // The waits end: the dialog is cancelled and the server lets every connection go.
  if (dialog) {
    app.xdotool('windowactivate', '--sync', dialog);
    app.xdotool('key', '--clearmodifiers', 'Escape');
  }
  for (const socket of stalled) socket.destroy();
  const waits = await until(() => exec('return window.__e2eWaits.length === 100 ? window.__e2eWaits : null;'), 15000);
  check('every waiting command answers when its wait ends',
    Array.isArray(waits) && waits.some((w) => w.ok === false) && waits.filter((w) => typeof w.err === 'string').length === 99,
    JSON.stringify(waits && waits.slice(0, 3)));

  const opened = await invoke('plugin:opener|open_url', { url: 'https://example.invalid/' });
  const browserEnv = (await until(() => fs.existsSync(openedEnv), 10000)) ? fs.readFileSync(openedEnv, 'utf8') : '';
  check(
    'the browser gets the environment without the settings made for our own pages',
    opened.ok === null && browserEnv.includes('HOME=') && !browserEnv.includes('WEBKIT_DISABLE_COMPOSITING_MODE') &&
      !browserEnv.includes('JSC_useDFGJIT') && !browserEnv.includes('GDK_GL='),
    JSON.stringify(opened),
  );

  const scale = await invoke('plugin:window|scale_factor');
  check('a granted window operation answers', typeof scale.ok === 'number', JSON.stringify(scale));

  // Core events reach both windows.
  const handles = await wd('GET', session('/window/handles'));
  const mainHandle = await wd('GET', session('/window'));
  const toWindow = (handle) => wd('POST', session('/window'), { handle });
  const listenScript = `const done = arguments[arguments.length - 1];
    window.__e2eEvents = [];
    window.__OREVANI__.listen('e2e-ping', (e) => window.__e2eEvents.push(e)).then(() => done(window.__OREVANI__.label));`;
  const labels = [];
  for (const h of handles) {
    await toWindow(h);
    labels.push(await execAsync(listenScript));
  }
  await toWindow(mainHandle);
  check('both windows are reachable', labels.includes('main') && labels.includes('widget'), JSON.stringify(labels));
  await invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 7 } });
  const received = [];
  for (const h of handles) {
    await toWindow(h);
    const got = await until(() => exec('return window.__e2eEvents;').then((v) => (v && v.length ? v : null)), 5000);
    received.push(JSON.stringify(got));
  }
  await toWindow(mainHandle);
  check('an event from the core reaches every window',
    received.length === 2 && received.every((r) => r === JSON.stringify([{ event: 'e2e-ping', payload: { n: 7 } }])),
    JSON.stringify(received));

  // The widget window runs the embedded page's widget route and shows its bar.
  let bar = null;
  for (const h of handles) {
    await toWindow(h);
    const label = await exec('return window.__OREVANI__.label;');
    if (label !== 'widget') continue;
    bar = await until(
      () => exec('return location.hash === "#/widget" && Boolean(document.querySelector("[data-testid=widget-bar]"));')
        .then((v) => v || null),
      10000,
    );
  }
  await toWindow(mainHandle);
  check('the widget window opens the widget route and shows the bar', bar === true, String(bar));

  // Nothing in the core draws with GL: with both windows up it maps no GL driver, and the widget
  // still has a visual with alpha for its transparency.
  const glMaps = [...new Set(fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8').split('\n')
    .map((l) => l.split(/\s+/)[5] || '').filter((f) => /_dri\.so|libGLX_mesa|libLLVM|libgallium/.test(f)))];
  check('the core maps no GL driver', glMaps.length === 0, glMaps.join(', '));
  const widgetWindow = app.xdotool('search', '--name', '^Orevani Widget$').toString().trim().split('\n')[0];
  const widgetInfo = execFileSync('xwininfo', ['-id', widgetWindow], { env: app.env }).toString();
  check('the widget window has a 32-bit visual', /Depth: 32\b/.test(widgetInfo), widgetInfo);

  // Close hides; a second start shows again.
  const shown = await until(() => app.visibleWindows('Orevani'), 5000);
  check('the main window is shown at a first start without a key', Boolean(shown));
  if (shown) {
    app.xdotool('windowactivate', '--sync', shown.split('\n')[0]);
    app.xdotool('key', '--clearmodifiers', 'alt+F4');
    const hidden = await until(() => !app.visibleWindows('Orevani'), 5000);
    check('closing the main window hides it', hidden);
    check('the close is logged', app.logText().includes("ウィンドウ 'main' の閉じるボタンが押されました（非表示にします）"));
    const stillThere = await invoke('get_app_version');
    check('the page lives on while hidden', stillThere.ok === '1.0.0', JSON.stringify(stillThere));
    const second = spawn(APP, [], { env: app.env, stdio: 'ignore' });
    const secondCode = await new Promise((r) => second.on('exit', r));
    check('a second start hands over and ends', secondCode === 0, String(secondCode));
    check('a second start shows the main window again', Boolean(await until(() => app.visibleWindows('Orevani'), 5000)));
  }

  // Quit: the session closing the main view ends the application.
  const t0 = Date.now();
  await wd('DELETE', session('/window')).catch((e) => console.log(`(window close: ${e.message})`));
  const gone = app.pid ? await until(() => !alive(app.pid), 10000) : false;
  check('quitting ends the process within 10 s', gone, `${Date.now() - t0} ms`);
  check('the completion line is logged', app.logText().includes('アプリケーション終了処理が完了しました'));
}, { PATH: `${fakeBin}:${process.env.PATH}`, OREVANI_OPENAI_BASE_URL: silentUrl, GTK_USE_PORTAL: '0' });
silent.close();
