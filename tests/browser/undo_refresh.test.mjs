// After an undo the Players page shows what the game holds, against the headless host and the
// simulator: one player's values are changed in the panel and in his grid row, written, and
// undone, once through the Journal's "Undo session" and once through the write result's "Undo
// this apply". The host's player list still holds the written values after an undo, so only a
// read from the game brings the old ones back into the panel and the grid row; the game's bytes
// of the player are compared with those before the write. One game at a time: run in a PID
// namespace of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callFromPage, openSession } from './browser.mjs';
import { objectBytes, playerAddress } from './game.mjs';

describe('the Players page after an undo', () => {
  let page;
  let game;
  let problems;
  let session;

  const call = (cmd, args) => callFromPage(page, cmd, args);
  const row = (n) => page.locator(`[role=row][aria-rowindex="${n}"]`);
  const panel = () => page.getByTestId('player-panel');

  // The grid row of the player edited (row 3, or the next the simulator can find).
  let n = 3;
  // What the page shows of the player: Technique in the panel and Passing in his grid row.
  const shown = async () => ({
    technique: Number(await panel().locator('input[data-attr=technique]').inputValue()),
    passing: Number(await row(n).locator('input[data-attr=passing]').inputValue())
  });

  // Waits up to 30 s for the page to show `want`, then compares what it shows.
  async function showsSoon(want) {
    const deadline = Date.now() + 30_000;
    let now = await shown();
    while (Date.now() < deadline && JSON.stringify(now) !== JSON.stringify(want)) {
      await page.waitForTimeout(100);
      now = await shown();
    }
    assert.deepEqual(now, want);
  }

  const other = (v) => (v > 8 ? v - 4 : v + 4);

  // Closes a dialog by its Close button; a dialog refuses to close while the page is busy
  // reading the written players again, so the button is pressed until it has gone.
  async function close(dialog) {
    for (let i = 0; i < 60 && (await dialog.count()) > 0; i++) {
      await dialog.getByRole('button', { name: 'Close' }).last().click();
      await dialog.waitFor({ state: 'detached', timeout: 500 }).catch(() => {});
    }
    assert.equal(await dialog.count(), 0);
  }

  before(async () => {
    session = await openSession({ players: 5000, connect: true });
    ({ page, game, problems } = session);
    await page.getByRole('button', { name: 'Technical', exact: true }).click();
    await row(3).locator('input[data-attr=passing]').waitFor();
  });

  after(() => session?.close());

  const undoWays = [
    [
      'the Journal’s Undo session',
      async () => {
        await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
        const journal = page.getByRole('dialog', { name: 'Journal' });
        await journal.getByRole('button', { name: 'Undo session' }).first().click();
      }
    ],
    ['the write result’s Undo this apply', async (result) => result.getByTestId('undo-apply').click()]
  ];

  for (const [way, undo] of undoWays) {
    it(`shows the game’s values in the panel and the grid row after ${way}`, async () => {
      const names = await call('attributes', {});
      // One of the first rows whose player the simulator finds by name and birth date.
      const rows = (await call('search', { q: { sort_by: 'name', limit: 10 } })).rows;
      let at = 2;
      while ((await playerAddress(game, rows[at])) === null) at++;
      const player = rows[at];
      n = at + 1;
      assert.equal((await row(n).locator('.nm b').innerText()).trim(), `${player.first_name} ${player.last_name}`.trim());
      assert.ok((await row(n).innerText()).includes(player.birth));
      const bytesBefore = await objectBytes(game, player);
      await row(n).locator('.nm b').click();
      await panel().getByTestId('panel-summary').waitFor();
      const old = await shown();
      assert.deepEqual(old, {
        technique: player.attrs[names.indexOf('technique')],
        passing: player.attrs[names.indexOf('passing')]
      });

      // Technique in the panel, Passing in the grid row; written.
      const technique = panel().locator('input[data-attr=technique]');
      await technique.fill(String(other(old.technique)));
      await technique.press('Enter');
      await row(n).locator('input[data-attr=passing]').click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(String(other(old.passing)));
      await page.keyboard.press('Enter');
      await page.getByTestId('apply').click();
      const confirm = page.getByRole('dialog', { name: 'Confirm write' });
      await confirm.getByTestId('confirm-write').click();
      const result = page.getByRole('dialog', { name: 'Write result' });
      await result.waitFor({ timeout: 30_000 });
      assert.ok(Number(await result.getByTestId('stat-applied').innerText()) >= 2);
      await showsSoon({ technique: other(old.technique), passing: other(old.passing) });
      assert.notDeepEqual(await objectBytes(game, player), bytesBefore);

      if (way.includes('Journal')) await close(result);
      await undo(result);
      await page.getByRole('dialog', { name: 'Undo', exact: true }).getByRole('button', { name: 'Confirm and undo' }).click();
      const undone = page.getByRole('dialog', { name: 'Undo result' });
      await undone.waitFor({ timeout: 30_000 });
      assert.match(await undone.getByTestId('undo-figures').innerText(), /Restored: [2-9]\d*\s+Conflicts: 0\s+Failed: 0/);

      // The game holds the old bytes, and the page shows them.
      assert.deepEqual(await objectBytes(game, player), bytesBefore);
      await showsSoon(old);
      await close(undone);
      await panel().getByRole('button', { name: 'Close panel' }).click();
      assert.deepEqual(problems, []);
    });
  }
});
