// Page tests: the built page (dist/) in headless Chromium with the fake shell bridge.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { chromium } from "playwright-core";
import { tests as shellTests } from "../page-tests/tests.mjs";
import { tests as settingsScreenTests } from "../page-tests/settings-screens.mjs";
import { tests as dataScreenTests } from "../page-tests/data-screens.mjs";
import { tests as categoryTests } from "../page-tests/categories.mjs";
import { tests as aiEngineTests } from "../page-tests/ai-engine.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "dist");
const CHROMIUM = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const TEST_TIMEOUT_MS = 60_000;
const tests = [...shellTests, ...settingsScreenTests, ...dataScreenTests, ...categoryTests, ...aiEngineTests];

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

function serve() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dist, path);
    try {
      if (!file.startsWith(dist) || !(await stat(file)).isFile()) file = join(dist, "index.html");
    } catch {
      file = join(dist, "index.html"); // like the shell: unknown paths get the page
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(await readFile(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function fakeBridgeScript() {
  const out = await build({
    entryPoints: [join(root, "src", "bridge", "fake.ts")],
    bundle: true,
    format: "iife",
    globalName: "OrevaniFake",
    write: false,
    target: "es2020",
    logLevel: "silent",
  });
  return out.outputFiles[0].text;
}

const server = await serve();
const base = `http://127.0.0.1:${server.address().port}`;
const fakeScript = await fakeBridgeScript();
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});

/** Opens a page at `route` with the fake bridge configured by `fake` (label, answers, settings). */
async function open(context, route, fake = {}, { clock = false } = {}) {
  const page = await context.newPage();
  page.on("pageerror", (e) => console.log(`       page error: ${e}`));
  await page.addInitScript(`${fakeScript}\nOrevaniFake.installFakeBridge(${JSON.stringify(fake)});`);
  if (clock) await page.clock.install();
  await page.goto(`${base}/${route}`);
  return page;
}

let passed = 0;
const failures = [];
for (const t of tests) {
  const context = await browser.newContext({
    locale: t.locale ?? "en-US",
    timezoneId: t.timezoneId ?? "UTC",
    viewport: { width: 900, height: 600 },
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  const started = Date.now();
  try {
    await Promise.race([
      t.run({ context, open: (route, fake, opts) => open(context, route, fake, opts), base }),
      new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out after ${TEST_TIMEOUT_MS} ms`)), TEST_TIMEOUT_MS)),
    ]);
    passed++;
    console.log(`  ok   ${t.name} (${Date.now() - started} ms)`);
  } catch (e) {
    failures.push(t.name);
    console.log(`  FAIL ${t.name}\n       ${String(e?.stack ?? e).split("\n").slice(0, 6).join("\n       ")}`);
  } finally {
    await context.close();
  }
}
await browser.close();
server.close();
console.log(`page tests: ${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
