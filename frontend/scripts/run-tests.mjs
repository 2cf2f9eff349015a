// npm run test: build the page, run the unit tests, then the page tests in headless Chromium.
import { spawnSync } from "node:child_process";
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

const results = [];
const built = step("build", "npm", ["run", "--silent", "build"]);
results.push(built);
results.push(step("unit tests", bin("vitest"), ["run"]));
if (built) results.push(step("page tests", process.execPath, [join(root, "scripts", "page-tests.mjs")]));
const failed = results.filter((ok) => !ok).length;
console.log(failed === 0 ? "front end: all suites passed" : `front end: ${failed} suite(s) failed`);
process.exit(failed === 0 ? 0 : 1);
