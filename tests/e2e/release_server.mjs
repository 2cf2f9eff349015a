// A release site for the local language-model server on 127.0.0.1: a .tar.gz holding the given
// program as bin/ollama (the upstream layout), and the sha256sum.txt beside it, so an install
// pointed here by OREVANI_OLLAMA_RELEASE_URL checks the digest the way it does upstream.
//
// As a module:  const site = await startReleaseServer({ program });  ... site.url, site.sha256,
//               site.requests (paths asked for), await site.close()
// From a shell: node tests/e2e/release_server.mjs --program build/tests/fake_ollama_server
//               prints {"url": …, "sha256": …} on one line and serves until it is stopped.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ASSET = 'ollama-linux-amd64.tar.gz';

/**
 * Builds the archive and starts serving it. `delayMs` holds each answer of the archive that long
 * before its first byte (to watch the progress or cancel from a screen).
 */
export async function startReleaseServer({ program, version = '0.21.0', delayMs = 0 }) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orevani-release-'));
  fs.mkdirSync(path.join(work, 'tree', 'bin'), { recursive: true });
  fs.copyFileSync(program, path.join(work, 'tree', 'bin', 'ollama'));
  fs.chmodSync(path.join(work, 'tree', 'bin', 'ollama'), 0o755);
  const archive = path.join(work, ASSET);
  execFileSync('tar', ['-czf', archive, '-C', path.join(work, 'tree'), 'bin']);
  const bytes = fs.readFileSync(archive);
  const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
  const dir = `/releases/download/v${version}`;

  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.method === 'GET' && req.url === `${dir}/${ASSET}`) {
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
        res.end(bytes);
      }, delayMs);
    } else if (req.method === 'GET' && req.url === `${dir}/sha256sum.txt`) {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(`${sha256}  ./${ASSET}\n`);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}${dir}/${ASSET}`;
  return {
    url,
    sha256,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections?.();
        fs.rmSync(work, { recursive: true, force: true });
      }),
  };
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const argv = process.argv.slice(2);
  const program = argv[argv.indexOf('--program') + 1];
  if (!argv.includes('--program') || !program) {
    console.error('usage: node release_server.mjs --program <server executable>');
    process.exit(2);
  }
  const site = await startReleaseServer({ program });
  console.log(JSON.stringify({ url: site.url, sha256: site.sha256 }));
  const stop = () => site.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
