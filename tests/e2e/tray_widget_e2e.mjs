// The tray menu as a tray host sees it over D-Bus, and the widget window's place and context menu,
// in the real application under the test display (1280×800, openbox). Runs inside scripts/test-env.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { APP, alive, check, runE2e, sleep, until } from './harness.mjs';

const argv = process.argv.slice(2);
const TRAY_HOST = argv[argv.indexOf('--tray-host') + 1];

const layout = (pid) => JSON.parse(execFileSync(TRAY_HOST, [String(pid), 'layout']).toString());
const clickRow = (pid, id) => execFileSync(TRAY_HOST, [String(pid), 'click', String(id)]);
// "label[x]" for a checked row, "label[ ]" unchecked, "---" for a separator, "label>" for a submenu.
const rows = (menu) =>
  menu.children.map((r) =>
    r.type === 'separator' ? '---' : r.submenu ? `${r.label}>` : r.toggle === 'checkmark' ? `${r.label}[${r.state === 1 ? 'x' : ' '}]` : r.label,
  );
const row = (menu, label) => menu.children.find((r) => r.label === label);

await runE2e(async (app) => {
  const { invoke, exec } = app;
  const widgetPosition = () => {
    const id = app.visibleWindows('Orevani Widget').split('\n')[0];
    if (!id) return null;
    const out = app.xdotool('getwindowgeometry', id).toString();
    const m = out.match(/Position: (-?\d+),(-?\d+)/);
    return m ? `${m[1]},${m[2]}` : null;
  };
  const settings = async () => (await invoke('get_settings')).ok || {};
  await until(() => exec('return typeof window.__OREVANI__ === "object";'), 10000);

  // The tray menu as a tray host reads it.
  const menu = await until(() => {
    try {
      const m = layout(app.pid);
      return m.children.length ? m : null;
    } catch {
      return null;
    }
  }, 10000);
  check('a tray host reads the menu over D-Bus', Boolean(menu));
  const expected = ['履歴', '翻訳[ ]', '無音自動停止[x]', 'マイク>', 'オフラインモード[ ]', '---', '設定を開く', 'ウィジェット表示[x]', '---', '終了'];
  check('the tray rows, labels and checks follow the stored settings', JSON.stringify(rows(menu)) === JSON.stringify(expected),
    JSON.stringify(rows(menu)));
  check('no tray host on the test display is only logged',
    app.logText().includes('[WARN] トレイホストが見つかりません') && app.logText().includes('システムトレイを初期化しました'));

  clickRow(app.pid, row(menu, '無音自動停止').id);
  const silenced = await until(async () => (await settings()).silenceAutoStop === false, 5000);
  check('a click sent over D-Bus writes the setting', silenced === true);
  const rebuilt = await until(() => row(layout(app.pid), '無音自動停止')?.state === 0, 5000);
  check('the menu is rebuilt with the new check', rebuilt === true);

  await invoke('update_setting', { key: 'language', value: '"en"' });
  await invoke('update_tray_language', { language: 'en' });
  const english = await until(() => rows(layout(app.pid)).at(-1) === 'Quit', 5000);
  check('update_tray_language rebuilds with English labels', english === true, JSON.stringify(rows(layout(app.pid))));

  // The widget at its default place: centred on the 1280×800 screen, top at 80 %.
  const first = await until(() => widgetPosition(), 10000);
  check('the widget first shows at its default place', first === '540,640', String(first));
  await sleep(1200);  // the page saves the place 500 ms after the window last moved

  const shown = await invoke('set_widget_visible', { visible: true });
  check('set_widget_visible answers null', shown.ok === null, JSON.stringify(shown));
  await invoke('save_widget_position', { x: 5000, y: 5000 });
  const clamped = await until(() => widgetPosition() === '1220,740', 5000);
  check('a position off the screen is clamped and the window moved there', clamped === true, String(widgetPosition()));
  await sleep(1200);
  // Hidden and shown again, as the "recording_only" preset does at every recording: the place at
  // the edge is reset to the default one, and the place the page then stores is that one.
  for (const round of ['from the edge', 'from the place stored after it']) {
    await invoke('set_widget_visible', { visible: false });
    const gone = await until(() => !app.visibleWindows('Orevani Widget'), 5000);
    check(`set_widget_visible(false) hides the widget (${round})`, gone === true);
    await invoke('set_widget_visible', { visible: true });
    const reshown = await until(() => widgetPosition() === '540,640', 5000);
    check(`re-shown ${round}, the widget is at its default place`, reshown === true, String(widgetPosition()));
    await sleep(1200);
  }
  await invoke('save_widget_position', { x: 300, y: 200 });
  await sleep(500);
  check('is_cursor_over_widget_bar answers true', (await invoke('is_cursor_over_widget_bar')).ok === true);

  // The context menu over the widget; its last row hides the widget.
  const handles = await app.wd('GET', app.session('/window/handles'));
  const main = await app.wd('GET', app.session('/window'));
  for (const h of handles) {
    await app.wd('POST', app.session('/window'), { handle: h });
    if ((await exec('return window.__OREVANI__.label;')) === 'widget') break;
  }
  const before = new Set(app.visibleWindows('.*').split('\n').filter(Boolean));
  const widgetId = app.visibleWindows('Orevani Widget').split('\n')[0];
  app.xdotool('mousemove', '--window', widgetId, '20', '10');
  const popped = await invoke('show_widget_context_menu');
  check('show_widget_context_menu answers null', popped.ok === null, JSON.stringify(popped));
  const popup = await until(() => app.visibleWindows('.*').split('\n').filter((w) => w && !before.has(w)).length > 0, 5000);
  check('the context menu opens as a popup window', popup === true);
  await sleep(300);
  app.xdotool('key', 'Up');
  await sleep(200);
  app.xdotool('key', 'Return');
  const hidden = await until(() => !app.visibleWindows('Orevani Widget'), 5000);
  check('its hide row hides the widget', hidden === true);
  const preset = await until(async () => (await settings()).widgetDisplayPreset === 'hidden', 5000);
  check('and stores the preset hidden', preset === true);
  await app.wd('POST', app.session('/window'), { handle: main });

  // Quit from the tray, then a restart restores the saved position.
  await invoke('update_setting', { key: 'widget_display_preset', value: '"always"' });
  const oldPid = app.pid;
  clickRow(oldPid, row(layout(oldPid), 'Quit').id);
  const ended = await until(() => !alive(oldPid), 10000);
  check('the tray\'s Quit row ends the application', ended === true);
  check('the exit handling ran', app.logText().includes('アプリケーション終了処理が完了しました'));
  await app.wd('DELETE', app.session('')).catch(() => {});
  app.sessionId = null;
  const session = await app.wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: APP, args: [] } } },
  });
  app.sessionId = session.sessionId;
  app.pid = Number(fs.readdirSync('/proc').find((p) => {
    try {
      return /^\d+$/.test(p) && fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(APP) && Number(p) !== oldPid;
    } catch {
      return false;
    }
  }));
  const restored = await until(() => widgetPosition() === '300,200', 10000);
  check('after a restart the widget shows at its saved place', restored === true, String(widgetPosition()));
});
