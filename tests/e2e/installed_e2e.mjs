// The installed application, started from a prefix outside the source and build trees with both
// trees hidden (see tests/packaging/install_for_test.sh): the main window loads, and a recording
// loads the VAD model and ONNX Runtime from the install tree.
import fs from 'node:fs';
import { check, runE2e, until } from './harness.mjs';

const argv = process.argv.slice(2);
const opt = (name) => argv[argv.indexOf(name) + 1];
const PREFIX = opt('--prefix');
const HIDDEN = [opt('--source'), opt('--build')].map((p) => fs.realpathSync(p));

await runE2e(
  async (app) => {
    const { exec, invoke } = app;
    const mountinfo = fs.readFileSync(`/proc/${app.pid}/mountinfo`, 'utf8');
    check('the source and build trees are hidden from the application',
      HIDDEN.every((dir) => mountinfo.split('\n').some((l) => l.split(' ')[4] === dir && l.includes(' - tmpfs '))),
      mountinfo.slice(-2000));

    const rendered = await until(
      () => exec('const r = document.getElementById("root"); return Boolean(r && r.childNodes.length);'), 15000);
    check('the main window loads its page', rendered === true);
    // Without a Japanese font the default screen draws almost nothing: its glyphs would be as wide
    // as characters no font has.
    const [japanese, missing] = await exec(`const c = document.createElement('canvas').getContext('2d');
      c.font = '20px sans-serif';
      return [c.measureText('設定を保存').width, c.measureText('\\u{F0000}\\u{F0001}\\u{F0002}\\u{F0003}\\u{F0004}').width];`);
    check('a Japanese font draws the default screen', japanese > 0 && japanese !== missing, `${japanese} vs ${missing}`);
    const version = await invoke('get_app_version');
    check('the core answers the page', typeof version.ok === 'string', JSON.stringify(version));

    const vadPath = `${PREFIX}/share/orevani/models/silero_vad_v4.onnx`;
    check('the VAD model path is inside the install tree', app.logText().includes(`VADモデルパス: ${vadPath}`),
      app.logText().slice(-2000));

    // A recording loads the VAD model through the bundled ONNX Runtime.
    await invoke('set_api_key', { key: 'sk-installed-tree-test-0000' });
    await invoke('update_setting', { key: 'sound_effect', value: 'false' });
    await invoke('toggle_recording');
    const loaded = await until(() => app.logText().includes('Silero VADモデルの読み込みが完了しました'), 15000);
    check('the VAD model loads', loaded, app.logText().slice(-2000));
    const maps = fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8');
    check('ONNX Runtime comes from the install tree', maps.includes(`${PREFIX}/lib/orevani/libonnxruntime.so`),
      maps.split('\n').filter((l) => l.includes('onnx')).join('\n'));
    await invoke('toggle_recording');
  },
  // A transcription after the stop reaches a closed port, never a real service.
  { OREVANI_OPENAI_BASE_URL: 'http://127.0.0.1:9' },
);
