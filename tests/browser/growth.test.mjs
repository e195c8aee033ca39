// The Growth page in a real browser against the headless host and the simulator: two snapshots
// taken around a change made in the game, compared on the Changed tab, the player's detail, the
// export, a rename and a delete.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invokeFromPage, openSession } from './browser.mjs';

const finishingOffset = 353;

describe('the Growth page', () => {
  let host;
  let browser;
  let game;
  let page;
  let problems;

  let session;
  before(async () => {
    session = await openSession({ players: 300, connect: true });
    ({ host, browser, game, page, problems } = session);
  });

  after(() => session?.close());

  const call = async (cmd, args = {}) => (await invokeFromPage(page, cmd, args)).value;

  it('compares two snapshots taken around a change made in the game', async () => {
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Growth' }).click();
    const growth = page.getByTestId('growth-page');
    const snaps = growth.getByTestId('snapshots-card');
    const existing = (await call('snapshot_list')).length;
    await snaps.getByRole('textbox', { name: 'Name (empty = automatic)' }).fill('before');
    await snaps.getByRole('button', { name: 'Take snapshot' }).click();
    await snaps.locator('li', { hasText: 'before' }).waitFor();

    // The game changes one player's finishing; the program reads the players again.
    const p = (await call('search', { q: { sort_by: 'name', limit: 50 } })).rows.find((r) => r.last_name.length > 2 && r.first_name.length > 2);
    const addr = await game.ask(`addr ${JSON.stringify([p.first_name, p.last_name, p.birth])}`);
    const at = (BigInt(addr.slice(3)) + BigInt(finishingOffset)).toString(16);
    const old = parseInt((await game.ask(`read ${at} 1`)).slice(3), 16);
    const raised = old <= 80 ? old + 15 : old - 15;
    assert.match(await game.ask(`write ${at} ${raised.toString(16).padStart(2, '0')}`), /^ok 1$/);
    const refreshed = await call('refresh_players', { identities: [{ first_name: p.first_name, last_name: p.last_name, birth: p.birth }] });
    assert.ok(!(typeof refreshed === 'string'), String(refreshed));

    await snaps.getByRole('textbox', { name: 'Name (empty = automatic)' }).fill('after');
    await snaps.getByRole('button', { name: 'Take snapshot' }).click();
    await snaps.locator('li', { hasText: 'after' }).waitFor();
    assert.equal((await call('snapshot_list')).length, existing + 2);

    const compare = growth.getByTestId('compare-card');
    const table = compare.getByTestId('diff-table');
    await table.waitFor({ timeout: 30_000 });
    const row = table.locator('tbody tr', { hasText: p.last_name }).filter({ hasText: p.birth });
    await row.waitFor();
    assert.match(await compare.getByRole('tab', { name: /Changed/ }).innerText(), /[1-9]/);
    assert.match(await compare.getByTestId('pager').innerText(), /1 \/ 1 · [1-9]/);

    await row.click();
    const detail = page.getByRole('dialog', { name: `${p.first_name} ${p.last_name}` });
    await detail.waitFor();
    const shownOld = Math.floor(old / 5 + 0.5);
    const shownNew = Math.floor(raised / 5 + 0.5);
    await detail.getByRole('row', { name: /Finishing/ }).waitFor();
    const line = await detail.getByRole('row', { name: /Finishing/ }).innerText();
    assert.match(line, new RegExp(`${shownOld}\\s+${shownNew}\\s+[+-]${Math.abs(shownNew - shownOld)}`));
    await detail.getByRole('button', { name: 'Cancel' }).last().click();
    await detail.waitFor({ state: 'detached' });

    await compare.getByRole('button', { name: 'Export CSV' }).click();
    assert.match(await compare.getByTestId('export-note').innerText(), /\.csv/);
  });

  it('renames a snapshot in place and deletes one after the confirmation', async () => {
    const snaps = page.getByTestId('snapshots-card');
    const item = snaps.locator('li', { hasText: 'before' });
    await item.getByRole('button', { name: 'Rename' }).click();
    const field = snaps.getByRole('textbox', { name: 'Rename' });
    // A name of spaces is refused: the editor stays open with the error.
    await field.fill('   ');
    await field.press('Enter');
    const refused = snaps.getByRole('alert');
    await refused.waitFor();
    assert.match(await refused.innerText(), /name/i);
    assert.equal(await field.count(), 1);
    assert.equal(await field.inputValue(), '   ');
    await field.fill('baseline');
    await field.press('Enter');
    await snaps.locator('li', { hasText: 'baseline' }).waitFor();
    assert.equal(await snaps.getByRole('textbox', { name: 'Rename' }).count(), 0);

    await snaps.locator('li', { hasText: 'baseline' }).getByRole('button', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete' });
    await confirm.waitFor();
    // The dialog lives inside the page, yet everything behind it is out of reach (inert): the
    // header and the rail as much as the page around it.
    const reachableBehind = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('button, input, select, textarea, a[href]')]
          .filter((el) => !el.closest('[role=dialog]') && !el.closest('[inert]'))
          .map((el) => el.textContent?.trim() || el.getAttribute('aria-label') || el.tagName)
      );
    assert.deepEqual(await reachableBehind(), []);
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await snaps.locator('li', { hasText: 'baseline' }).waitFor({ state: 'detached' });
    assert.ok((await reachableBehind()).includes('Journal'), 'the header is usable again');
    await page.getByTestId('compare-card').getByText(/two snapshots/i).waitFor();
    assert.deepEqual(problems, []);
  });
});
