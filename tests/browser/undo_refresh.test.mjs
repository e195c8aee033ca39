// After an undo or a contract write the Players page shows what the game holds, against the
// headless host and the simulator: one player's values are changed in the panel and in his grid
// row, written, and undone, once through the Journal's "Undo session" and once through the write
// result's "Undo this apply"; another player's written values are set back by the game before
// their undo, which then restores nothing; a third player's wage is written from the contract
// panel. The host's player list still holds the written values, so only a read from the game
// brings the game's values into the panel and the grid row; they are compared with the game's
// bytes of the player. One game at a time: run in a PID namespace of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callFromPage, closeDialog, columnControls, holdCalls, openSession } from './browser.mjs';
import { objectBytes, playerAddress } from './game.mjs';

// Player offsets of the attribute bytes (game scale, display × 5) and of a contract's raw wage,
// which the game shows × 60.46.
const attributeOffset = { finishing: 353, passing: 358 };
const wageOffset = 32;
const displayOf = (raw) => Math.floor(raw / 5 + 0.5);

describe('the Players page after an undo or a contract write', () => {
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

  // Waits up to 30 s for the page to show `want` (as `read` reads it), then compares what it shows.
  async function showsSoon(want, read = shown) {
    const deadline = Date.now() + 30_000;
    let now = await read();
    while (Date.now() < deadline && JSON.stringify(now) !== JSON.stringify(want)) {
      await page.waitForTimeout(100);
      now = await read();
    }
    assert.deepEqual(now, want);
  }

  // One of the first rows by name from `from` on whose player `wanted` accepts and the simulator
  // finds by name and birth date, with his grid row number; the row shows him.
  async function findPlayer(from, wanted = () => true) {
    const rows = (await call('search', { q: { sort_by: 'name', limit: 20 } })).rows;
    let at = from;
    while (!wanted(rows[at]) || (await playerAddress(game, rows[at])) === null) at++;
    const player = rows[at];
    assert.equal((await row(at + 1).locator('.nm b').innerText()).trim(), `${player.first_name} ${player.last_name}`.trim());
    assert.ok((await row(at + 1).innerText()).includes(player.birth));
    return { player, n: at + 1 };
  }

  const other = (v) => (v > 8 ? v - 4 : v + 4);

  before(async () => {
    session = await openSession({ players: 5000, connect: true });
    ({ page, game, problems } = session);
    await (await columnControls(page)).getByRole('button', { name: 'Technical', exact: true }).click();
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
      const found = await findPlayer(2);
      const player = found.player;
      n = found.n;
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

      if (way.includes('Journal')) await closeDialog(result);
      await undo(result);
      await page.getByRole('dialog', { name: 'Undo', exact: true }).getByRole('button', { name: 'Confirm and undo' }).click();
      const undone = page.getByRole('dialog', { name: 'Undo result' });
      await undone.waitFor({ timeout: 30_000 });
      assert.match(await undone.getByTestId('undo-figures').innerText(), /Restored: [2-9]\d*\s+Conflicts: 0\s+Failed: 0/);

      // The game holds the old bytes, and the page shows them.
      assert.deepEqual(await objectBytes(game, player), bytesBefore);
      await showsSoon(old);
      await closeDialog(undone);
      await panel().getByRole('button', { name: 'Close panel' }).click();
      assert.deepEqual(problems, []);
    });
  }

  it('reads the players again after an undo that restored nothing, keeping their written marks', async () => {
    const { player, n: at } = await findPlayer(5);
    const fields = Object.keys(attributeOffset);
    // Both values in the panel and in the grid row, and whether each field is marked written there.
    const showsBoth = async () => {
      const out = {};
      for (const f of fields) {
        out[`panel ${f}`] = Number(await panel().locator(`input[data-attr=${f}]`).inputValue());
        out[`grid ${f}`] = Number(await row(at).locator(`input[data-attr=${f}]`).inputValue());
      }
      return out;
    };
    const gameHolds = async () => {
      const bytes = await objectBytes(game, player);
      return Object.fromEntries(fields.flatMap((f) => ['panel', 'grid'].map((w) => [`${w} ${f}`, displayOf(bytes[attributeOffset[f]])])));
    };
    const marked = async () => ({
      panel: await panel().locator('.ar.wr input[data-attr]').evaluateAll((l) => l.map((i) => i.dataset.attr).sort()),
      grid: await row(at).locator('.wr input[data-attr]').evaluateAll((l) => l.map((i) => i.dataset.attr).sort())
    });
    const bytesBefore = await objectBytes(game, player);
    await row(at).locator('.nm b').click();
    await panel().getByTestId('panel-summary').waitFor();
    await showsSoon(await gameHolds(), showsBoth);

    // Passing in the grid row, Finishing in the panel; written.
    await row(at).locator('input[data-attr=passing]').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type(String(other(displayOf(bytesBefore[attributeOffset.passing]))));
    await page.keyboard.press('Enter');
    const finishing = panel().locator('input[data-attr=finishing]');
    await finishing.fill(String(other(displayOf(bytesBefore[attributeOffset.finishing]))));
    await finishing.press('Enter');
    await page.getByTestId('apply').click();
    await page.getByRole('dialog', { name: 'Confirm write' }).getByTestId('confirm-write').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    assert.ok(Number(await result.getByTestId('stat-applied').innerText()) >= 2);
    await showsSoon(await gameHolds(), showsBoth);
    assert.deepEqual(await marked(), { panel: fields, grid: fields });

    // The game sets every written byte back, so each entry of the apply is a conflict.
    const addr = await playerAddress(game, player);
    assert.match(await game.ask(`write ${addr} ${bytesBefore.toString('hex')}`), /^ok /);
    await result.getByTestId('undo-apply').click();
    await page.getByRole('dialog', { name: 'Undo', exact: true }).getByRole('button', { name: 'Confirm and undo' }).click();
    const undone = page.getByRole('dialog', { name: 'Undo result' });
    await undone.waitFor({ timeout: 30_000 });
    assert.match(await undone.getByTestId('undo-figures').innerText(), /Restored: 0\s+Conflicts: [2-9]\d*\s+Failed: 0/);
    assert.match(await undone.innerText(), /Current: \d+/);

    // The undo wrote nothing; the page shows the game's values and the fields stay marked written.
    assert.deepEqual(await objectBytes(game, player), bytesBefore);
    await showsSoon(await gameHolds(), showsBoth);
    assert.deepEqual(await marked(), { panel: fields, grid: fields });
    await closeDialog(undone);
    await panel().getByRole('button', { name: 'Close panel' }).click();
    assert.deepEqual(problems, []);
  });

  it('closes the undo result whose Close is pressed while the undone players are read again', async () => {
    const { player } = await findPlayer(11);
    const finishing = player.attrs[(await call('attributes', {})).indexOf('finishing')];
    const { first_name, last_name, birth } = player;
    const written = await call('apply_edits', { edits: [{ first_name, last_name, birth, attr: 'finishing', display: other(finishing) }], confirmed: true });
    assert.ok(written.applied.length >= 1);

    // The read of the undone players is held while Close is pressed: the click is taken, the
    // dialog says it is working, and it closes once the read ends.
    const refresh = await holdCalls(page, 'refresh_players');
    try {
      await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
      await page.getByRole('dialog', { name: 'Journal' }).getByRole('button', { name: 'Undo session' }).first().click();
      await page.getByRole('dialog', { name: 'Undo', exact: true }).getByRole('button', { name: 'Confirm and undo' }).click();
      const undone = page.getByRole('dialog', { name: 'Undo result' });
      await undone.waitFor({ timeout: 30_000 });
      await refresh.asked;
      await undone.getByRole('button', { name: 'Close' }).last().click();
      await undone.getByRole('status').filter({ hasText: 'Reading the players again' }).waitFor({ timeout: 2000 });
      refresh.release();
      await undone.waitFor({ state: 'detached', timeout: 15_000 });
    } finally {
      await refresh.done();
    }
    assert.deepEqual(problems, []);
  });

  it('shows the game’s wage in the panel and the grid row after a contract write', async () => {
    const { player, n: at } = await findPlayer(8, (r) => typeof r.wage === 'number' && r.wage > 0);
    const identity = JSON.stringify([player.first_name, player.last_name, player.birth]);
    const contractAddr = (await game.ask(`contract ${identity}`)).slice(3);
    assert.notEqual(BigInt(contractAddr), 0n, 'the player has a contract');
    const gameWage = async () => {
      const got = await game.ask(`read ${(BigInt(contractAddr) + BigInt(wageOffset)).toString(16)} 4`);
      assert.match(got, /^ok [0-9a-f]{8}$/);
      return Math.round(Buffer.from(got.slice(3), 'hex').readUInt32LE(0) * 60.46);
    };
    const wageColumn = await page.locator('.thead [role=columnheader]').evaluateAll((h) => h.findIndex((e) => e.dataset.sort === 'wage'));
    assert.ok(wageColumn > 0);
    const wage = panel().getByTestId('contract-wage');
    const showsWage = async () => ({
      panel: await wage.inputValue(),
      grid: (await row(at).locator('[role=gridcell]').nth(wageColumn).innerText()).trim()
    });
    const gameShows = (w) => ({ panel: String(w), grid: '~' + w.toLocaleString('en-US') });

    await row(at).locator('.nm b').click();
    await wage.waitFor({ timeout: 30_000 });
    const before = await gameWage();
    await showsSoon(gameShows(before), showsWage);

    await wage.fill(String(before + 50_000));
    await wage.press('Enter');
    await panel().getByTestId('contract-apply').click();
    await page.getByRole('dialog', { name: 'Confirm contract changes' }).getByTestId('contract-confirm').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    assert.equal((await result.getByTestId('contract-applied').innerText()).trim(), '1');
    const written = await gameWage();
    assert.ok(Math.abs(written - (before + 50_000)) <= 100, `wage ${written}, typed ${before + 50_000}`);
    await showsSoon(gameShows(written), showsWage);
    await closeDialog(result);
    await panel().getByRole('button', { name: 'Close panel' }).click();
    assert.deepEqual(problems, []);
  });
});
