// The player panel and the position filter against the headless host and the game simulator:
// the panel shows the grid row's values in its groups, stages a typed value (seen in its own list
// and as the name mark of the grid) and reverts it; a position picked on the pitch filters to the
// rows of the same query called directly. One game at a time: run in a PID namespace of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invokeFromPage, openSession } from './browser.mjs';

describe('the player panel and the position map', () => {
  let host;
  let browser;
  let game;
  let page;
  let problems;

  const call = async (cmd, args) => {
    const { status, value } = await invokeFromPage(page, cmd, args);
    if (status !== 200) throw new Error(`${cmd}: ${JSON.stringify(value)}`);
    return value;
  };
  const totalShown = (total) =>
    page.waitForFunction(
      (n) => document.querySelector('[data-testid=filter-total]')?.textContent?.startsWith(n.toLocaleString()),
      total
    );

  let session;
  before(async () => {
    session = await openSession({ players: 800, connect: true });
    ({ host, browser, game, page, problems } = session);
  });

  after(() => session?.close());

  it('shows the row’s values, stages a typed value in its list and the grid, and reverts it', async () => {
    const row = (await call('search', { q: { sort_by: 'name', limit: 1 } })).rows[0];
    const names = await call('attributes', {});
    await page.locator('[role=row][aria-rowindex="1"] .nm b').click();
    const panel = page.getByTestId('player-panel');
    await panel.getByTestId('panel-summary').waitFor();
    assert.equal(await panel.locator(".pname").innerText(), `${row.first_name} ${row.last_name}`.trim());

    // Every value of the open groups is the row's; goalkeeper starts collapsed.
    for (const group of ['technical', 'mental', 'physical']) {
      const inputs = panel.getByTestId(`panel-group-${group}`).locator('input[data-attr]');
      assert.ok((await inputs.count()) > 0, group);
      for (const input of await inputs.all()) {
        const attr = await input.getAttribute('data-attr');
        assert.equal(Number(await input.inputValue()), row.attrs[names.indexOf(attr)], attr);
      }
    }
    const keeper = panel.getByTestId('panel-group-goalkeeper');
    assert.equal(await keeper.locator('input').count(), 0);
    await keeper.getByRole('button').first().click();
    assert.ok((await keeper.locator('input').count()) > 0);
    assert.equal(await panel.getByTestId('panel-ca').inputValue(), String(row.ca));

    // A CA out of range stages nothing and shows the range message.
    await panel.getByTestId('panel-ca').fill('201');
    await panel.getByTestId('panel-ca').press('Enter');
    assert.equal(await panel.getByTestId('panel-ca').inputValue(), String(row.ca));
    await panel.getByRole('alert').filter({ hasText: 'raw value 1-200' }).waitFor();

    const pace = panel.locator('input[data-attr=pace]');
    const before = row.attrs[names.indexOf('pace')];
    const wanted = before === 20 ? 19 : before + 1;
    await pace.fill(String(wanted));
    await pace.press('Enter');
    const staged = panel.getByTestId('panel-staged');
    await staged.getByText(`${before} → ${wanted}`).waitFor();
    assert.match(await staged.innerText(), /Pace/);
    assert.equal((await page.locator('[role=row][aria-rowindex="1"] .nm .dirtymk').innerText()).trim(), '● 1');
    assert.equal((await page.getByTestId('staged-count').innerText()).trim(), '1');

    await staged.getByRole('button', { name: 'Revert Pace' }).click();
    await staged.getByText('Nothing staged for this player').waitFor();
    assert.equal(await page.locator('[role=row][aria-rowindex="1"] .nm .dirtymk').count(), 0);
    assert.equal(await pace.inputValue(), String(before));
    assert.equal((await page.getByTestId('staged-count').innerText()).trim(), '0');
    assert.deepEqual(problems, []);
  });

  it('filters by a position picked on the pitch to the rows of the same query called directly', async () => {
    const st = page.locator('[data-testid=pitch-filter] [data-code="ST"]');
    await st.click();
    await st.click();
    await st.focus();
    await page.keyboard.press('Enter');
    assert.equal(await st.getAttribute('data-level'), '20');
    const direct = await call('search', {
      q: { position_min: [{ code: 'ST', min: 20 }], position_mode: 'all', sort_by: 'name', limit: 10 }
    });
    assert.ok(direct.total > 0 && direct.total < 800, `${direct.total} strikers`);
    await totalShown(direct.total);
    const shown = await page.locator('[role=row][aria-rowindex]').evaluateAll((rows) =>
      rows
        .sort((a, b) => Number(a.getAttribute('aria-rowindex')) - Number(b.getAttribute('aria-rowindex')))
        .map((row) => row.querySelector('.nm b').textContent)
    );
    assert.deepEqual(shown.slice(0, 10), direct.rows.map((r) => `${r.first_name} ${r.last_name}`));
    assert.equal((await page.getByTestId('chip').innerText()).replace('×', '').trim(), 'Positions (1)');

    // One more step turns the dot off and every player comes back.
    await page.keyboard.press(' ');
    assert.equal(await st.getAttribute('data-level'), 'off');
    await totalShown(800);
    assert.deepEqual(problems, []);
  });
});
