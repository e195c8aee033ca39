// host.mjs — starts build/tallowick-host on a free port with a throw-away data folder and home,
// and stops it again. The build folder is TALLOWICK_BUILD_DIR, else <repo>/build.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = process.env.TALLOWICK_BUILD_DIR ?? join(repo, 'build');

// Resolves with {url, page, token, stop} once the host prints "listening on
// http://127.0.0.1:PORT/?token=TOKEN": `url` is the origin, `page` the address to open (with the
// token when the host printed one). `env` adds variables (USERPROFILE for a demo profile);
// `program` names another host build (the test build with a local update feed).
export async function startHost({ timeoutMs = 30_000, env = {}, program = 'tallowick-host' } = {}) {
  const binary = join(buildDir, program);
  if (!existsSync(binary)) throw new Error(`${binary} not found: build the project first`);
  const home = mkdtempSync(join(tmpdir(), 'tallowick-home-'));
  const child = spawn(binary, ['--port', '0'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), ...env },
    stdio: ['ignore', 'pipe', 'pipe']
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(home, { recursive: true, force: true });
  };

  try {
    const [url, token] = await new Promise((resolveUrl, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error(`host printed no address in ${timeoutMs} ms`)), timeoutMs);
      child.stdout.on('data', (d) => {
        out += d;
        const m = /listening on (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{32,})\n/.exec(out);
        if (m) {
          clearTimeout(timer);
          resolveUrl([m[1], m[2]]);
        }
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`host exited (${code ?? signal}) before listening: ${stderr.trim()}`));
      });
      child.once('error', (e) => {
        clearTimeout(timer);
        reject(e);
      });
    });
    child.stdout.resume();
    return { url, token, page: `${url}/?token=${token}`, stop, stderr: () => stderr };
  } catch (e) {
    await stop();
    throw e;
  }
}
