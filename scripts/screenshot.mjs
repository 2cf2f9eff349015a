// The README's picture: the application as a first start shows it (empty data folder, default
// settings), with its settings window on the audio-input screen (the two hotkeys) and the widget
// below it. Run through scripts/screenshot, inside scripts/test-env.
//
//   node scripts/screenshot.mjs --app build/bin/orevani --driver WebKitWebDriver --grab build/tools/screen_grab --out FILE.png
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { check, runE2e, sleep, until } from '../tests/e2e/harness.mjs';

const argv = process.argv.slice(2);
const opt = (name) => argv[argv.indexOf(name) + 1];
const GRAB = opt('--grab');
const OUT = path.resolve(opt('--out'));
const MARGIN = 16;

// The frame of a visible window as the screen shows it: x, y, width, height.
function frameOf(app, title) {
  const id = app.visibleWindows(title).split('\n')[0];
  if (!id) return null;
  const info = execFileSync('xwininfo', ['-id', id, '-frame'], { env: app.env }).toString();
  const n = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  const box = [n('Absolute upper-left X'), n('Absolute upper-left Y'), n('Width'), n('Height')];
  return box.every(Number.isFinite) ? box : null;
}

await runE2e(async (app) => {
  const shown = await until(() => app.visibleWindows('Orevani'), 10000);
  check('the settings window is shown', Boolean(shown));
  // The page first draws in the web view's own language, then in the stored one.
  const japanese = await until(async () => (await app.text('[data-tab-id="audio"]')) === '音声入力', 10000);
  check('the sidebar is in Japanese, the default display language', japanese === true);
  await app.click('[data-tab-id="audio"]');
  const toggle = await until(async () => (await app.text('[data-testid="hotkey-toggle-button"]')) === 'Ctrl + Shift + Space', 10000);
  check('the audio-input screen shows the toggle hotkey', toggle === true);
  const main = frameOf(app, 'Orevani');
  const widget = await until(() => frameOf(app, 'Orevani Widget'), 10000);
  check('the settings window and the widget are on the screen', Boolean(main && widget));
  if (!main || !widget) return;

  const left = Math.min(main[0], widget[0]) - MARGIN;
  const top = Math.min(main[1], widget[1]) - MARGIN;
  const right = Math.max(main[0] + main[2], widget[0] + widget[2]) + MARGIN;
  const bottom = Math.max(main[1] + main[3], widget[1] + widget[3]) + MARGIN;
  const grab = (file) => execFileSync(GRAB, [file, left, top, right - left, bottom - top].map(String), { env: app.env });

  // The page paints after the DOM holds the text: take the picture once two grabs in a row agree.
  const a = `${OUT}.a.tmp`;
  const b = `${OUT}.b.tmp`;
  fs.mkdirSync(path.dirname(OUT), { recursive: true });
  grab(a);
  const settled = await until(async () => {
    await sleep(500);
    grab(b);
    const same = fs.readFileSync(a).equals(fs.readFileSync(b));
    fs.renameSync(b, a);
    return same;
  }, 15000, 0);
  check('the screen settled', settled === true);
  fs.renameSync(a, OUT);
  console.log(`screenshot: ${OUT} (${fs.statSync(OUT).size} bytes)`);
});
