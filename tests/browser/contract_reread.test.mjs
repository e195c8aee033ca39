// The player panel's contract after the game moved it, against the headless host and the
// simulator: a contract take-back that fails, a contract write that applies nothing because the
// game moved the wage after the preview, and an attribute write and undo of the panel's player
// while the game moves his wage. After each, the panel's wage, the grid row's wage and the
// "Before" of a new wage edit equal the wage in the game's bytes, and the action read the player
// once (`refresh_players`) and his contract once (`contract_get`). One game at a time: run in a
// PID namespace of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callFromPage, closeDialog, openSession } from './browser.mjs';
import { playerAddress } from './game.mjs';

// A contract's raw wage sits 32 bytes into it; the game shows it × 60.46.
const wageOffset = 32n;
const shownWage = (raw) => Math.round(raw * 60.46);
const grouped = (n) => n.toLocaleString('en-US');

describe('the panel’s contract after the game moved it', () => {
  let page;
  let game;
  let problems;
  let session;
  let wageColumn;
  // The commands the page called, in order.
  const sent = [];

  const call = (cmd, args) => callFromPage(page, cmd, args);
  const row = (n) => page.locator(`[role=row][aria-rowindex="${n}"]`);
  const panel = () => page.getByTestId('player-panel');
  const wage = () => panel().getByTestId('contract-wage');
  const wageBox = () => panel().locator('.fb').filter({ has: page.getByTestId('contract-wage') });

  before(async () => {
    session = await openSession({ players: 5000, connect: true });
    ({ page, game, problems } = session);
    page.on('request', (r) => {
      const m = /\/__invoke\/(\w+)$/.exec(new URL(r.url()).pathname);
      if (m) sent.push(m[1]);
    });
    wageColumn = await page.locator('.thead [role=columnheader]').evaluateAll((h) => h.findIndex((e) => e.dataset.sort === 'wage'));
    assert.ok(wageColumn > 0);
  });

  after(() => session?.close());

  // How many times `action` made the page read the player and his contract.
  async function reads(action) {
    sent.length = 0;
    await action();
    const count = (cmd) => sent.filter((c) => c === cmd).length;
    return { refresh_players: count('refresh_players'), contract_get: count('contract_get') };
  }

  // One of the first rows by name from `from` on with a wage, whose contract the simulator finds,
  // opened in the panel; with the address of his contract.
  async function openPlayer(from) {
    const rows = (await call('search', { q: { sort_by: 'name', limit: 40 } })).rows;
    for (let at = from; at < rows.length; at++) {
      const player = rows[at];
      if (!(typeof player.wage === 'number' && player.wage > 0) || (await playerAddress(game, player)) === null) continue;
      const got = await game.ask(`contract ${JSON.stringify([player.first_name, player.last_name, player.birth])}`);
      if (!got.startsWith('ok ') || BigInt(got.slice(3)) === 0n) continue;
      const n = at + 1;
      assert.equal((await row(n).locator('.nm b').innerText()).trim(), `${player.first_name} ${player.last_name}`.trim());
      await row(n).locator('.nm b').click();
      await wage().waitFor({ timeout: 30_000 });
      return { player, n, contract: BigInt(got.slice(3)) };
    }
    throw new Error('no player with a contract among the first rows');
  }

  const hex = (a) => a.toString(16);
  async function readBytes(addr, length) {
    const got = await game.ask(`read ${hex(addr)} ${length}`);
    assert.match(got, /^ok [0-9a-f]+$/);
    return Buffer.from(got.slice(3), 'hex');
  }
  async function writeBytes(addr, bytes) {
    assert.match(await game.ask(`write ${hex(addr)} ${bytes.toString('hex')}`), /^ok /);
  }
  const gameWage = async (contract) => shownWage((await readBytes(contract + wageOffset, 4)).readUInt32LE(0));
  // The game moves the wage by `step` raw units, as its own wage rises do.
  async function gameMovesWage(contract, step = 311) {
    const raw = (await readBytes(contract + wageOffset, 4)).readUInt32LE(0);
    const bytes = Buffer.alloc(4);
    bytes.writeUInt32LE(raw + step);
    await writeBytes(contract + wageOffset, bytes);
  }

  // What the page shows of the wage: the panel's (nothing staged), the grid row's, and the
  // "Before" of a new wage edit (staged and taken back again).
  async function shows(n) {
    if (await wageBox().locator('.rv').count()) await wageBox().locator('.rv').click();
    const inPanel = await wage().inputValue();
    const inGrid = (await row(n).locator('[role=gridcell]').nth(wageColumn).innerText()).trim();
    await wage().fill(String(Number(inPanel) + 1000));
    await wage().press('Enter');
    const beforeText = (await wageBox().locator('small').innerText()).trim();
    await wageBox().locator('.rv').click();
    return { panel: inPanel, grid: inGrid, before: beforeText };
  }
  const gameShows = (w) => ({ panel: String(w), grid: '~' + grouped(w), before: `Before: ${grouped(w)}` });

  // Stages `to` as the wage and previews it; resolves with the open confirmation.
  async function previewWage(to) {
    await wage().fill(String(to));
    await wage().press('Enter');
    await panel().getByTestId('contract-apply').click();
    const confirm = page.getByRole('dialog', { name: 'Confirm contract changes' });
    await confirm.waitFor({ timeout: 30_000 });
    return confirm;
  }

  // Confirms the previewed contract write; resolves with its applied count once the page is done.
  async function confirmWage(confirm) {
    await confirm.getByTestId('contract-confirm').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    const applied = Number((await result.getByTestId('contract-applied').innerText()).trim());
    await closeDialog(result);
    return applied;
  }

  // Undoes journal entry `id` from the Journal; resolves with the result's figures once the page
  // is done.
  async function undoEntry(id) {
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    const journal = page.getByRole('dialog', { name: 'Journal' });
    await journal.locator(`[data-entry="${id}"]`).getByRole('button', { name: 'Undo' }).click();
    await page.getByRole('dialog', { name: 'Undo', exact: true }).getByRole('button', { name: 'Confirm and undo' }).click();
    const undone = page.getByRole('dialog', { name: 'Undo result' });
    await undone.waitFor({ timeout: 30_000 });
    const figures = (await undone.getByTestId('undo-figures').innerText()).replace(/\s+/g, ' ');
    await closeDialog(undone);
    return figures;
  }

  const newestEntry = async (player, match) =>
    (await call('journal_list', { sessionId: null }))
      .filter((e) => e.last_name === player.last_name && e.birth === player.birth && e.status === 'applied' && match(e))
      .at(-1);

  it('shows the game’s wage after a contract take-back whose row failed', async () => {
    const { player, n, contract } = await openPlayer(3);
    assert.deepEqual(await shows(n), gameShows(await gameWage(contract)));
    const confirm = await previewWage(Number(await wage().inputValue()) + 50_000);
    assert.deepEqual(await reads(async () => assert.equal(await confirmWage(confirm), 1)), { refresh_players: 1, contract_get: 1 });
    assert.deepEqual(await shows(n), gameShows(await gameWage(contract)));
    const entry = await newestEntry(player, (e) => e.field === 'wage');
    assert.ok(entry, 'the wage write is journalled');

    // The game moves the written wage and the contract's first 8 bytes are broken while the
    // take-back runs, so its row fails; they are whole again before the page hears of it.
    await gameMovesWage(contract);
    const head = await readBytes(contract, 8);
    const pattern = '**/__invoke/contract_undo';
    await page.route(pattern, async (route) => {
      await writeBytes(contract, Buffer.alloc(8));
      const response = await route.fetch();
      await writeBytes(contract, head);
      await route.fulfill({ response });
    });
    try {
      const counted = await reads(async () => assert.match(await undoEntry(entry.id), /Restored: 0 Conflicts: 0 Failed: 1/));
      assert.deepEqual(counted, { refresh_players: 1, contract_get: 1 });
    } finally {
      await page.unroute(pattern);
    }
    assert.deepEqual(await shows(n), gameShows(await gameWage(contract)));
    await panel().getByRole('button', { name: 'Close panel' }).click();
    assert.deepEqual(problems, []);
  });

  it('shows the game’s wage after a contract write that applied nothing, the game having moved it since the preview', async () => {
    const { n, contract } = await openPlayer(8);
    assert.deepEqual(await shows(n), gameShows(await gameWage(contract)));
    const confirm = await previewWage(Number(await wage().inputValue()) + 50_000);
    await gameMovesWage(contract);
    assert.deepEqual(await reads(async () => assert.equal(await confirmWage(confirm), 0)), { refresh_players: 1, contract_get: 1 });
    assert.deepEqual(await shows(n), gameShows(await gameWage(contract)));
    await panel().getByRole('button', { name: 'Close panel' }).click();
    assert.deepEqual(problems, []);
  });

  it('shows the game’s wage after an attribute write and its undo that read the panel’s player again', async () => {
    const { player, n, contract } = await openPlayer(13);
    assert.deepEqual(await shows(n), gameShows(await gameWage(contract)));

    await gameMovesWage(contract);
    const pace = panel().locator('input[data-attr=pace]');
    const old = Number(await pace.inputValue());
    await pace.fill(String(old > 10 ? old - 3 : old + 3));
    await pace.press('Enter');
    await page.getByTestId('apply').click();
    const confirm = page.getByRole('dialog', { name: 'Confirm write' });
    const written = await reads(async () => {
      await confirm.getByTestId('confirm-write').click();
      const result = page.getByRole('dialog', { name: 'Write result' });
      await result.waitFor({ timeout: 30_000 });
      assert.ok(Number(await result.getByTestId('stat-applied').innerText()) >= 1);
      await closeDialog(result);
    });
    assert.deepEqual(written, { refresh_players: 1, contract_get: 1 });
    assert.deepEqual(await shows(n), gameShows(await gameWage(contract)));

    await gameMovesWage(contract);
    const entry = await newestEntry(player, (e) => e.attr === 'pace');
    assert.ok(entry, 'the pace write is journalled');
    const undone = await reads(async () => assert.match(await undoEntry(entry.id), /Restored: [1-9]\d* Conflicts: 0 Failed: 0/));
    assert.deepEqual(undone, { refresh_players: 1, contract_get: 1 });
    assert.deepEqual(await shows(n), gameShows(await gameWage(contract)));
    assert.equal(Number(await pace.inputValue()), old);
    await panel().getByRole('button', { name: 'Close panel' }).click();
    assert.deepEqual(problems, []);
  });
});
