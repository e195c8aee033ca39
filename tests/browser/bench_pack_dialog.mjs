// bench_pack_dialog.mjs — how long the export and edit-pack dialog holds the page when an edit
// pack of megabytes is chosen or pasted: build/fm.exe and build/tallowick-host started here, the
// page in headless Chromium. Prints figures beside their target and asserts nothing (not a test:
// it is not picked up by `node --test`).
//
//   cd tests/browser && ../launchers/own_pid_namespace.sh node bench_pack_dialog.mjs
//
// Options (environment): BENCH_ROUNDS (repeats of each action, default 5), TALLOWICK_BUILD_DIR
// (default <repo>/build), CHROMIUM.
//
// Each action is timed in the page by a frame probe (requestAnimationFrame): the longest time
// the page went without drawing a frame from just before the action until 300 ms after its
// outcome showed, which is the longest the page would have kept the user waiting. The actions: a
// file of exactly 2 MiB (the most the import takes) chosen, the same text pasted, a 14 MB file
// (the size of the program's own export of a big world) chosen and refused, a paste over the
// limit refused, 60 KiB pasted 40 times over (whenever the text a paste would leave in the text
// area is above 64 KiB, that text is kept beside the area), 200 keys typed into an area holding
// 60 KiB, and Undo and Redo of 2 MiB pasted over 60 KiB (Undo brings the 60 KiB back into the
// area, Redo keeps the 2 MiB beside it again). Also printed: the time from the action to its
// outcome on the screen, as the driving process sees it.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { copyText, longestPageStall, openSession, pasteInto, watchPageFrames } from './browser.mjs';

const rounds = Number(process.env.BENCH_ROUNDS ?? 5);
const target = 100;
const packLimit = 2_097_152;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');

async function main() {
  console.log(`bench_pack_dialog: ${rounds} rounds, ${cpus().length} cores; load average (1, 5, 15 min): ${load()}`);
  const session = await openSession({ players: 300 });
  const dir = mkdtempSync(join(tmpdir(), 'tallowick-bench-packs-'));
  try {
    const { page } = session;
    await session.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.host.url });
    const entry = '{"first_name": "A", "last_name": "B", "birth": "2000-01-01", "ca": 120},\n';
    const pack = (bytes) => {
      const head = '{"format": "ploverstack/edit-pack", "version": 1, "players": [\n';
      const body = entry.repeat(Math.floor((bytes - head.length - 4) / entry.length)).slice(0, -2);
      return (head + body + '\n]}').padEnd(bytes, ' ');
    };
    const atLimit = pack(packLimit);
    writeFileSync(join(dir, 'at-limit.json'), atLimit);
    writeFileSync(join(dir, 'export-14mb.json'), pack(14_000_000));
    const overLimit = atLimit.slice(0, -2) + 'şş';

    const dialog = page.getByRole('dialog', { name: 'Export' });
    // Opening the dialog clears its pack and its error.
    const reopen = async () => {
      if ((await dialog.count()) > 0) {
        await dialog.getByRole('button', { name: 'Close' }).last().click();
        await dialog.waitFor({ state: 'detached' });
      }
      await page.getByRole('button', { name: 'Export / Edit pack' }).click();
      await dialog.waitFor();
    };
    const kept = dialog.getByTestId('pack-kept');
    const refused = dialog.getByTestId('transfer-error');
    const area = dialog.getByTestId('pack-text');
    const pasteTimes = (n) => async () => {
      for (let i = 0; i < n; i++) await pasteInto(area);
    };
    const sixty = pack(60 * 1024);
    const areaHolds = (length) => () => page.waitForFunction((n) => document.querySelector('[data-testid=pack-text]').value.length === n, length);
    // The area holding 60 KiB, and 2 MiB pasted over it, kept: Undo brings back the 60 KiB, and
    // Redo keeps the 2 MiB again.
    const overSixty = async () => {
      await pasteInto(area, sixty);
      await page.keyboard.press('Control+A');
      await pasteInto(area, atLimit);
      await kept.waitFor();
    };
    const undone = async () => {
      await overSixty();
      await page.keyboard.press('Control+Z');
      await kept.waitFor({ state: 'detached' });
    };
    // Each action: its label, what it does beforehand (outside the timing: a text put on the
    // clipboard, or a step of its own), what it does and the outcome it waits for.
    const choose = (name) => () => dialog.getByTestId('pack-file').setInputFiles(join(dir, name));
    const typed = 'x'.repeat(200);
    const actions = [
      ['2 MiB file chosen, kept', null, choose('at-limit.json'), kept],
      ['2 MiB pasted, kept', atLimit, () => pasteInto(area), kept],
      ['14 MB file chosen, refused', null, choose('export-14mb.json'), refused],
      ['2 MiB + 2 bytes pasted, refused', overLimit, () => pasteInto(area), refused],
      ['60 KiB pasted 40 times', sixty, pasteTimes(40), area],
      ['200 keys typed into 60 KiB', () => pasteInto(area, sixty), () => page.keyboard.type(typed), areaHolds(sixty.length + typed.length)],
      ['Undo of 2 MiB kept over 60 KiB', overSixty, () => page.keyboard.press('Control+Z'), areaHolds(sixty.length)],
      ['Redo of it', undone, () => page.keyboard.press('Control+Shift+Z'), kept]
    ];
    console.log(`${'action'.padEnd(34)} ${'longest stall: median / max'.padEnd(30)} to the screen: median`);
    for (const [label, before, act, outcome] of actions) {
      const stalls = [];
      const shown = [];
      for (let round = 0; round < rounds; round++) {
        await reopen();
        if (typeof before === 'string') await copyText(page, before);
        else if (before) await before();
        await watchPageFrames(page);
        const start = performance.now();
        await act();
        await (typeof outcome === 'function' ? outcome() : outcome.waitFor());
        shown.push(performance.now() - start);
        stalls.push(await longestPageStall(page));
      }
      const worst = Math.max(...stalls);
      const figures = `${median(stalls)} / ${worst} ms (target ${target}: ${worst <= target ? 'meets' : 'MISSES'})`;
      console.log(`${label.padEnd(34)} ${figures.padEnd(30)} ${median(shown).toFixed(0)} ms`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
    await session.close();
  }
  console.log(`load average at end: ${load()}`);
}

await main();
