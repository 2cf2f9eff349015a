// The settings screens in the real application: the display language switched on the general
// screen relabels the sidebar and the tray menu at once, and a toggle hotkey recorded with real
// key presses is stored, shown and starts a recording.
import { execFileSync } from 'node:child_process';
import { check, runE2e, sleep, until } from './harness.mjs';

const argv = process.argv.slice(2);
const TRAY_HOST = argv[argv.indexOf('--tray-host') + 1];
// The last row of the tray menu as a tray host reads it over D-Bus ("終了" / "Quit").
const lastTrayRow = (pid) => {
  try {
    return JSON.parse(execFileSync(TRAY_HOST, [String(pid), 'layout']).toString()).children.at(-1)?.label ?? null;
  } catch {
    return null;
  }
};

// The recording started below fails fast at transcription instead of reaching out.
await runE2e(async (app) => {
  const { exec, invoke } = app;
  const sidebarLabel = () => app.text('[data-tab-id="audio"]');

  check('the general screen opens in Japanese', (await until(async () => (await app.text('main h1')) === '一般設定', 10000)) === true,
    String(await app.text('main h1')));
  check('the sidebar starts in Japanese', (await sidebarLabel()) === '音声入力', String(await sidebarLabel()));
  check('the tray menu starts in Japanese', (await until(() => lastTrayRow(app.pid) === '終了', 10000)) === true,
    String(lastTrayRow(app.pid)));

  // Display language: the first select of the general screen.
  await app.click('main select option[value="en"]');
  const relabelled = await until(async () => (await sidebarLabel()) === 'Audio Input', 3000, 50);
  check('choosing English relabels the sidebar at once', relabelled === true, String(await sidebarLabel()));
  check('the screen follows', (await app.text('main h1')) === 'General Settings', String(await app.text('main h1')));
  check('the page language follows', (await exec('return document.documentElement.lang;')) === 'en');
  const stored = await invoke('get_settings');
  check('the language is stored', stored.ok?.language === 'en', JSON.stringify(stored));
  check('the tray menu is relabelled', (await until(() => lastTrayRow(app.pid) === 'Quit', 5000)) === true,
    String(lastTrayRow(app.pid)));
  check('no error toast: the switch and the tray relabel succeeded',
    (await exec('return document.querySelectorAll("[data-toast=error]").length;')) === 0);
  check('the select shows the stored language', (await exec('return document.querySelector("main select").value;')) === 'en');
  // The web view names this platform, which decides how the Meta key is shown ("Super") and that the
  // tray left-click row is absent.
  const platform = await exec('return `${navigator.platform} ${navigator.userAgent}`;');
  check('the web view names a Linux platform', platform.includes('Linux') && !platform.includes('Windows'), platform);
  check('the tray left-click row is absent',
    (await exec('return document.querySelector("main").textContent.includes("Tray Left-Click Action");')) === false);

  // A stored OpenAI key lets a hotkey start a recording.
  const key = await invoke('set_api_key', { key: 'sk-e2e-test-key' });
  check('an API key is stored', 'ok' in key, JSON.stringify(key));

  const shown = await until(() => app.visibleWindows('Orevani'), 5000);
  check('the main window is shown', Boolean(shown));
  app.xdotool('windowactivate', '--sync', shown.split('\n')[0]);

  await app.click('[data-tab-id="audio"]');
  const toggle = '[data-testid="hotkey-toggle-button"]';
  check('the toggle hotkey shows its default',
    (await until(async () => (await app.text(toggle)) === 'Ctrl + Shift + Space', 5000)) === true, String(await app.text(toggle)));

  await app.click(toggle);
  check('the recorder captures', (await until(async () => (await app.text(toggle)) === 'Press a key...', 3000)) === true,
    String(await app.text(toggle)));
  app.xdotool('key', '--delay', '50', 'ctrl+shift+F5');
  const changed = await until(async () => (await app.text(toggle)) === 'Ctrl + Shift + F5', 5000);
  check('real key presses record the new combination', changed === true, String(await app.text(toggle)));

  const bindings = await invoke('get_hotkey_bindings');
  check('get_hotkey_bindings answers the new toggle hotkey',
    JSON.stringify(bindings.ok?.toggle) === JSON.stringify({ key: 'F5', modifiers: ['Ctrl', 'Shift'] }), JSON.stringify(bindings));
  check('the push-to-talk hotkey is untouched',
    JSON.stringify(bindings.ok?.ptt) === JSON.stringify({ key: 'KeyA', modifiers: ['Ctrl', 'Shift'] }), JSON.stringify(bindings));

  const state = async () => (await invoke('get_recording_state')).ok;
  check('idle before the hotkey', (await state()) === 'idle');
  // The key tap needs a moment to grab the new combination on its own connection.
  await sleep(300);
  app.xdotool('key', '--delay', '50', 'ctrl+shift+F5');
  const recording = await until(async () => (await state()) === 'recording', 5000);
  check('the new combination starts a recording', recording === true, String(await state()));

  app.xdotool('key', '--delay', '50', 'ctrl+shift+F5');
  const back = await until(async () => (await state()) === 'idle', 15000, 200);
  check('the same combination stops it', back === true, String(await state()));

  // The old combination no longer records.
  app.xdotool('key', '--delay', '50', 'ctrl+shift+space');
  await sleep(500);
  check('the old combination does not start a recording', (await state()) === 'idle', String(await state()));

  // A value far beyond any setting is refused with its reason, and the stored one stays.
  const huge = JSON.stringify('x'.repeat(2 * 1024 * 1024));
  const refused = await invoke('update_setting', { key: 'language', value: huge });
  check('a 2 MiB value is refused', refused.err === `設定値が大きすぎます: language (${huge.length} バイト、上限 1048576 バイト)`,
    JSON.stringify(refused).slice(0, 300));
  const after = await invoke('get_settings');
  check('the stored language is kept', after.ok?.language === 'en', JSON.stringify(after).slice(0, 300));
}, { OREVANI_OPENAI_BASE_URL: 'http://127.0.0.1:9' });
