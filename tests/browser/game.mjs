// game.mjs — starts the game simulator build/fm.exe with a small generated world in a throw-away
// folder and stops it again. The host attaches to the first process named fm.exe, so tests that
// use it run in their own PID namespace and one game at a time.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir } from './host.mjs';

// A demo profile: USERPROFILE with the game's folders (empty graphics, a games folder).
export function makeProfile() {
  const profile = mkdtempSync(join(tmpdir(), 'tallowick-profile-'));
  const fm = join(profile, 'Documents', 'Sports Interactive', 'Football Manager 27');
  mkdirSync(join(fm, 'graphics'), { recursive: true });
  mkdirSync(join(fm, 'games'), { recursive: true });
  return {
    profile,
    games: join(fm, 'games'),
    graphics: join(fm, 'graphics'),
    remove: () => rmSync(profile, { recursive: true, force: true })
  };
}

// Sends one command line to the simulator's stdin and resolves with its one answer line.
function asker(child) {
  const waiting = [];
  let buffer = '';
  child.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      waiting.shift()?.(line);
    }
  });
  return (command) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(command + '\n');
    });
}

// Resolves with {pid, stop, ask} once the simulator prints "ready". `build` names another game build,
// `seed` another generated world.
export async function startGame({ players = 300, build, saves, seed, timeoutMs = 30_000 } = {}) {
  const binary = join(buildDir, 'fm.exe');
  if (!existsSync(binary)) throw new Error(`${binary} not found: build the project first`);
  const dir = mkdtempSync(join(tmpdir(), 'tallowick-game-'));
  const args = ['--generate', String(players), '--dir', dir];
  if (build) args.push('--build', build);
  if (seed !== undefined) args.push('--seed', String(seed));
  if (saves) args.push('--saves', saves);
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error(`fm.exe not ready in ${timeoutMs} ms: ${err}`)), timeoutMs);
      child.stdout.on('data', (d) => {
        out += d;
        if (/^ready$/m.test(out)) {
          clearTimeout(timer);
          resolve();
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`fm.exe exited (${code}) before ready: ${err}`));
      });
    });
    child.stdout.resume();
    return { pid: child.pid, stop, ask: asker(child) };
  } catch (e) {
    await stop();
    throw e;
  }
}

// A player object's address in the game, found by name and birth date; null when the game finds
// none (it does not find some of those known by one name).
export async function playerAddress(game, r) {
  const answer = await game.ask(`addr ${JSON.stringify([r.first_name, r.last_name, r.birth])}`);
  return answer.startsWith('ok ') ? answer.slice(3) : null;
}

// A player object's bytes in the game (992 bytes from its address), found by name and birth date.
export async function objectBytes(game, r) {
  const addr = await playerAddress(game, r);
  if (addr === null) throw new Error(`${r.first_name} ${r.last_name} not found in the game`);
  const answer = await game.ask(`read ${addr} 992`);
  if (!answer.startsWith('ok ')) throw new Error(`read of ${r.first_name} ${r.last_name}: ${answer}`);
  return Buffer.from(answer.slice(3), 'hex');
}
