// The contract panel's clauses in a real browser against the headless host and the simulator: a
// player's clauses are shown with their values, Expire stages the day before the game date, and
// removing a minimum release fee through its confirmation takes it out of the game's contract
// (read back with a direct contract_get) and lists it in the Journal with its amount and expiry.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { closeDialog, invokeFromPage, openSession } from './browser.mjs';

// The simulator's generated worlds stand on this game date.
const gameDate = '2026-09-01';

function daysAfter(start, days) {
  const [y, m, d] = start.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d) + days * 86400000).toISOString().slice(0, 10);
}

describe('the contract panel’s clauses', () => {
  let host;
  let browser;
  let game;
  let page;
  let problems;

  let session;
  before(async () => {
    session = await openSession({ players: 300, connect: false });
    ({ host, browser, game, page, problems } = session);
  });

  after(() => session?.close());

  async function call(cmd, args = {}) {
    const r = await invokeFromPage(page, cmd, args);
    assert.equal(r.status, 200, `${cmd}: ${JSON.stringify(r.value)}`);
    return r.value;
  }

  // A player with a unique full name, a single minimum release fee that expires, and another clause.
  async function playerWithReleaseFee() {
    const rows = (await call('search', { q: { sort_by: 'name', limit: 300 } })).rows;
    const fullName = (r) => `${r.first_name} ${r.last_name}`.toLowerCase();
    for (const row of rows) {
      if (!row.first_name || !row.last_name || rows.filter((r) => fullName(r).includes(fullName(row))).length !== 1) continue;
      const identity = { first_name: row.first_name, last_name: row.last_name, birth: row.birth };
      const got = await call('contract_get', { identity, addr: row.addr });
      const clauses = got.contract?.clauses ?? [];
      const fees = clauses.filter((c) => c.kind === 'min_release_fee');
      if (fees.length === 1 && typeof fees[0].param === 'number' && fees[0].removable && clauses.length >= 2)
        return { row, identity, contract: got.contract, fee: fees[0] };
    }
    throw new Error('no player with a minimum release fee in the generated world');
  }

  it('shows the clauses, stages Expire, and removes a clause in the game and the journal', async () => {
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByTestId('player-count').filter({ hasText: '300 players' }).waitFor({ timeout: 60_000 });
    const { row, identity, contract, fee } = await playerWithReleaseFee();

    await page.getByTestId('filter-text').fill(`${row.first_name} ${row.last_name}`);
    await page.getByTestId('filter-total').filter({ hasText: /^1 / }).waitFor();
    await page.locator('[role=row][aria-rowindex="1"] .nm b').click();
    const panel = page.getByTestId('player-panel');
    const clauseRows = panel.locator('[data-clause]');
    await panel.locator('[data-clause="clause:min_release_fee#0"]').waitFor({ timeout: 30_000 });
    assert.equal(await clauseRows.count(), contract.clauses.length);

    const feeRow = panel.locator('[data-clause="clause:min_release_fee#0"]');
    assert.match(await feeRow.innerText(), /Minimum release fee/);
    assert.match(await feeRow.innerText(), /removable/);
    assert.equal(await feeRow.getByRole('textbox', { name: 'Minimum release fee' }).inputValue(), String(fee.value));
    const expiry = daysAfter(contract.start, fee.param);
    assert.equal(await feeRow.getByTestId('clause-expiry').inputValue(), expiry);

    // Expire stages the day before the game date read from memory; ↺ takes it back.
    await feeRow.getByTestId('clause-expire').click();
    assert.equal(await feeRow.getByTestId('clause-expiry').inputValue(), daysAfter(gameDate, -1));
    await feeRow.getByText(`Before: ${expiry}`).waitFor();
    await feeRow.locator('.xline .rv').click();
    assert.equal(await feeRow.getByTestId('clause-expiry').inputValue(), expiry);

    await feeRow.getByTestId('clause-remove').click();
    const confirm = page.getByRole('dialog', { name: 'Remove clause' });
    await confirm.waitFor({ timeout: 30_000 });
    assert.match(await confirm.getByTestId('removal-item').innerText(), /Minimum release fee.*→ Clause removed/s);
    assert.equal(await confirm.getByTestId('removal-after').locator('li').count(), contract.clauses.length - 1);
    await confirm.getByTestId('removal-confirm').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    assert.equal((await result.getByTestId('contract-applied').innerText()).trim(), '1');

    const now = (await call('contract_get', { identity, addr: row.addr })).contract;
    assert.deepEqual(now.clauses, contract.clauses.filter((c) => c !== fee));
    await closeDialog(result);
    await page.waitForFunction((n) => document.querySelectorAll('[data-clause]').length === n, now.clauses.length);
    assert.equal(await panel.locator('[data-clause="clause:min_release_fee#0"]').count(), 0);

    const entry = (await call('journal_list', { sessionId: null })).find((e) => e.op === 'remove' && e.last_name === row.last_name);
    assert.ok(entry, 'the removal is journalled');
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    const journal = page.getByRole('dialog', { name: 'Journal' });
    const line = journal.locator(`[data-entry="${entry.id}"]`);
    await line.waitFor();
    const text = await line.innerText();
    assert.match(text, /Contract: Clause removed · Minimum release fee/);
    assert.ok(text.includes(`Minimum release fee: ${fee.value} EUR · ${expiry} → Clause removed`), text);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });
});
