// npm run test: build the page, run the unit tests, then the page tests in headless Chromium.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const bin = (name) => join(root, "node_modules", ".bin", name);

function step(label, cmd, args) {
  const started = Date.now();
  const r = spawnSync(cmd, args, { cwd: root, stdio: "inherit" });
  const ok = r.status === 0;
  console.log(`front end: ${label} ${ok ? "passed" : "FAILED"} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  return ok;
}

// The page is embedded in the executable and parsed at every window start.
const BUDGET_KB = 350;
function bundleWithinBudget() {
  const assets = join(root, "dist", "assets");
  const main = readdirSync(assets).find((f) => /^index-.*\.js$/.test(f));
  const kb = gzipSync(readFileSync(join(assets, main))).length / 1000;
  const ok = kb < BUDGET_KB;
  console.log(`front end: main bundle ${kb.toFixed(1)} KB gzipped (budget ${BUDGET_KB} KB) ${ok ? "ok" : "OVER BUDGET"}`);
  return ok;
}

const results = [];
const built = step("build", "npm", ["run", "--silent", "build"]);
results.push(built);
if (built) results.push(bundleWithinBudget());
results.push(step("unit tests", bin("vitest"), ["run"]));
if (built) results.push(step("page tests", process.execPath, [join(root, "scripts", "page-tests.mjs")]));
const failed = results.filter((ok) => !ok).length;
console.log(failed === 0 ? "front end: all suites passed" : `front end: ${failed} suite(s) failed`);
process.exit(failed === 0 ? 0 : 1);
