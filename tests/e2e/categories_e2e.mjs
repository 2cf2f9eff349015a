// Drives the format categories screen of the real application through WebKitWebDriver: dragging
// a card by its handle onto another changes the order the core answers, and an edit made in the
// category editor is still there after the window is closed and shown again. Runs inside scripts/test-env.
import { spawn } from 'node:child_process';
import { APP, check, runE2e, sleep, until } from './harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

await runE2e(async (app) => {
  const { exec, invoke, click } = app;
  await until(() => exec('return Boolean(document.querySelector("[data-tab-id=appCategory]"));'), 15000);
  const coreOrder = async () => (await invoke('list_format_categories')).ok?.map((c) => c.id) ?? [];
  const cardOrder = () =>
    exec('return [...document.querySelectorAll("[data-testid=category-card]")].map((c) => c.dataset.id);');
  const openCategories = async () => {
    await click('[data-tab-id="appCategory"]');
    return until(async () => ((await cardOrder()).length ? cardOrder() : null), 10000);
  };
  const ready = () => until(() => exec('return Boolean(document.querySelector("[data-tab-id=appCategory]"));'), 15000);
  const handle = (n) => app.find(`[data-testid=category-list] > :nth-child(${n}) [data-testid=drag-handle]`);

  // The editor is usable only with formatting on; the page reads the setting afresh.
  const on = await invoke('update_setting', { key: 'format_enabled', value: 'true' });
  check('formatting is switched on', on.ok === null, JSON.stringify(on));
  await exec('location.reload();');
  await sleep(500);
  await ready();

  const before = await coreOrder();
  check('the core lists the default categories', before.length >= 3, JSON.stringify(before));
  const shown = await openCategories();
  check('the screen shows them in the core order', JSON.stringify(shown) === JSON.stringify(before), JSON.stringify(shown));

  // Drag the third card by its handle onto the first.
  const from = await handle(3);
  const to = await handle(1);
  await app.wd('POST', app.session('/actions'), {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: { [ELEMENT]: from }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', duration: 100, origin: 'pointer', x: 0, y: -8 },
          { type: 'pointerMove', duration: 300, origin: { [ELEMENT]: to }, x: 0, y: 0 },
          { type: 'pause', duration: 200 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await app.wd('DELETE', app.session('/actions')).catch(() => {});
  const expected = [before[2], before[0], before[1], ...before.slice(3)];
  const moved = await until(async () => JSON.stringify(await coreOrder()) === JSON.stringify(expected), 5000);
  check('dragging the third card onto the first changes the core order', moved === true, JSON.stringify(await coreOrder()));
  check('the screen shows the new order', JSON.stringify(await cardOrder()) === JSON.stringify(expected),
    JSON.stringify(await cardOrder()));

  // An edit in the editor: a process name typed with a comma, saved by the autosave.
  const id = expected[0];
  // The content area scrolls smoothly and the list may still be settling after the drag: bring the
  // button into view at once, and click again if the editor did not open.
  const editButton = `[data-testid=category-list] > :nth-child(1) button[aria-label="編集"]`;
  for (let attempt = 0; attempt < 3; attempt++) {
    await exec(`document.querySelector(arguments[0])?.scrollIntoView({ block: 'center', behavior: 'instant' });`,
      [editButton]);
    await click(editButton);
    const opened = await until(
      () => exec('return Boolean(document.querySelector("[data-testid=process-names] input"));'), 3000);
    if (opened) break;
  }
  const field = await app.find('[data-testid=process-names] input:last-of-type');
  await app.wd('POST', app.session(`/element/${field}/value`), { text: 'e2e-editor,' });
  const patternsOf = async () => (await invoke('list_format_categories')).ok?.find((c) => c.id === id)?.processPatterns ?? [];
  const saved = await until(async () => (await patternsOf()).includes('e2e-editor'), 5000);
  check('the edit is saved', saved === true, JSON.stringify(await patternsOf()));

  // Close the window (it hides), show it again with a second start, read the screen afresh.
  const win = await until(() => app.visibleWindows('Orevani'), 5000);
  check('the main window is shown', Boolean(win));
  if (win) {
    app.xdotool('windowactivate', '--sync', win.split('\n')[0]);
    app.xdotool('key', '--clearmodifiers', 'alt+F4');
    check('closing the main window hides it', (await until(() => !app.visibleWindows('Orevani'), 5000)) === true);
    const second = spawn(APP, [], { env: app.env, stdio: 'ignore' });
    await new Promise((r) => second.on('exit', r));
    check('a second start shows it again', Boolean(await until(() => app.visibleWindows('Orevani'), 5000)));
  }
  await exec('location.reload();');
  await sleep(500);
  await ready();
  check('after reopening the order stays', JSON.stringify(await openCategories()) === JSON.stringify(expected));
  await click(`[data-testid=category-list] > :nth-child(1) button[aria-label="編集"]`);
  const chips = await until(async () => {
    const c = await exec('return [...document.querySelectorAll("[data-testid=process-names] [data-testid=chip]")].map((e) => e.textContent);');
    return c.length ? c : null;
  }, 5000);
  check('after reopening the editor shows the edit', chips?.includes('e2e-editor'), JSON.stringify(chips));
  check('the core still has the edit', (await patternsOf()).includes('e2e-editor'));
});
