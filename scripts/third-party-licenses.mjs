#!/usr/bin/env node
// Writes resources/licenses/THIRD_PARTY_LICENSES.md: the libraries the Linux build links, bundles
// or builds in (the table below; tests/packaging/check_packages.sh fails when the executable links
// a Debian package that is not named here) and the npm packages shipped in the embedded front end
// (read from frontend/package-lock.json; a unit test fails when the two drift apart).
// Run after changing either: node scripts/third-party-licenses.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');

// Debian packages whose libraries the executable links, by licence.
const debian = {
  'LGPL-2.1-or-later': ['libc6', 'libglib2.0-0', 'libgtk-3-0', 'libsoup-3.0-0', 'libsecret-1-0', 'libnotify4', 'libsoxr0'],
  'LGPL-2.1-or-later AND BSD-2-Clause': ['libwebkit2gtk-4.1-0', 'libjavascriptcoregtk-4.1-0'],
  'LGPL-2.1-only OR LGPL-3.0-only': ['libayatana-appindicator3-1'],
  'LGPL-2.1-only OR MPL-1.1': ['libcairo2'],
  'GPL-3.0-or-later WITH GCC-exception-3.1': ['libstdc++6', 'libgcc-s1', 'libgomp1'],
  'MIT': ['libx11-6', 'libxi6', 'libxtst6', 'libbrotli1', 'libspdlog1.10', 'libfmt9'],
  'BSD-3-Clause': ['libopenblas0-pthread'],
  'BSD-2-Clause': ['libarchive13'],
  'ISC': ['libsodium23'],
  'Apache-2.0': ['libssl3'],
  'curl': ['libcurl4'],
  'blessing (public domain)': ['libsqlite3-0'],
};
// Shipped in lib/orevani/ and share/orevani/, or compiled into the executable.
const bundled = {
  'MIT': ['ONNX Runtime (libonnxruntime.so)', 'whisper.cpp and ggml (built in)', 'nlohmann/json (built in)',
    'Silero VAD model v4 (silero_vad_v4.onnx)'],
  'Apache-2.0': ['sherpa-onnx (libsherpa-onnx-c-api.so)'],
  'MIT-0 OR Unlicense': ['miniaudio (built in)'],
};

const lock = JSON.parse(fs.readFileSync(path.join(root, 'frontend/package-lock.json'), 'utf8'));
const npm = {};
for (const [key, pkg] of Object.entries(lock.packages)) {
  if (!key || pkg.dev || pkg.devOptional) continue;
  const name = key.slice(key.lastIndexOf('node_modules/') + 'node_modules/'.length);
  (npm[pkg.license || 'UNKNOWN'] ??= new Set()).add(name);
}

const section = (table, fmt) =>
  Object.entries(table)
    .sort(([a, x], [b, y]) => [...y].length - [...x].length || a.localeCompare(b))
    .map(([licence, names]) => `### ${licence}\n\n${[...names].sort().map(fmt).join(', ')}\n`)
    .join('\n');

const text = `# サードパーティライセンス / Third-Party Licenses

Orevani は以下のオープンソースソフトウェアを利用しています。各ソフトウェアの著作権はそれぞれの作者に帰属し、各ライセンスに従って利用しています。
Orevani is built on the open-source software below; each is used under its own licence.

最終更新日 / Last updated: 2026-12-17

---

## Debian パッケージ（リンクしているシステムライブラリ） / Debian packages (linked system libraries)

${section(debian, (n) => `\`${n}\``)}
---

## 同梱・組み込みコンポーネント / Bundled and built-in components

${section(bundled, (n) => n)}
---

## npm パッケージ（フロントエンド） / npm packages (front end)

${section(npm, (n) => n)}
---

## ライセンスの互換性 / Licence compatibility

- MIT、BSD、ISC、0BSD、Apache-2.0、curl のライセンスは、著作権表示とライセンス文の保持を条件に再頒布を認めています。
- LGPL のライブラリ（GTK、WebKitGTK、GLib など）はシステムの共有ライブラリとして動的にリンクしており、利用者が差し替えられます。
- GCC ランタイムライブラリ例外により、libstdc++ と libgcc の利用はアプリケーションのライセンスに影響しません。
- SQLite はパブリックドメインです。
`;
fs.writeFileSync(path.join(root, 'resources/licenses/THIRD_PARTY_LICENSES.md'), text);
