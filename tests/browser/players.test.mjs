// The Players page against the headless host and the game simulator: filtering and sorting give
// the rows of the same query called directly, scrolling far down reads the window it shows and
// never draws more than that window, and a staged attribute edit, confirmed, changes the player
// in the game. One game at a time: the host attaches to the first process named fm.exe (run in a
// PID namespace of its own).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { closeDialog, columnControls, openSession } from './browser.mjs';

const players = 1500;

describe('the Players page', () => {
  let host;
  let browser;
  let game;
  let page;
  let problems;

  // Calls a command directly, with the run's token.
  const call = async (cmd, args) => {
    const r = await fetch(`${host.url}/__invoke/${cmd}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tallowick-Token': host.token },
      body: JSON.stringify(args)
    });
    const body = await r.json();
    if (r.status !== 200) throw new Error(`${cmd}: ${JSON.stringify(body)}`);
    return body;
  };
  const names = (rows) => rows.map((r) => `${r.first_name} ${r.last_name}`);
  // The names of the drawn rows in the order of the result (row elements are reused, so their
  // order in the document is not that of the rows).
  const shownNames = () =>
    page.locator('[role=row][aria-rowindex]').evaluateAll((rows) =>
      rows
        .sort((a, b) => Number(a.getAttribute('aria-rowindex')) - Number(b.getAttribute('aria-rowindex')))
        .map((row) => row.querySelector('.nm b').textContent)
    );

  let session;
  before(async () => {
    session = await openSession({ players, connect: true });
    ({ host, browser, game, page, problems } = session);
  });

  after(() => session?.close());

  it('filters and sorts to the rows of the same query called directly', async () => {
    await page.getByTestId('min-ca').fill('100');
    await page.locator('[role=columnheader][data-sort=ca]').click();
    await page.waitForFunction(() => document.querySelector('[role=columnheader][data-sort=ca]')?.textContent?.endsWith('▼'));
    const direct = await call('search', { q: { min_ca: 100, sort_by: 'ca', desc: true, limit: 10 } });
    assert.ok(direct.total > 10 && direct.total < players);
    await page.waitForFunction(
      (total) => document.querySelector('[data-testid=filter-total]')?.textContent?.startsWith(total.toLocaleString()),
      direct.total
    );
    assert.deepEqual((await shownNames()).slice(0, 10), names(direct.rows));
    assert.equal(await page.getByTestId('chip').count(), 1);
    // A fraction is corrected in the field, never sent as it stands.
    await page.getByTestId('min-ca').fill('99.6');
    await page.getByTestId('min-ca').press('Tab');
    assert.equal(await page.getByTestId('min-ca').inputValue(), '100');
    // Clearing the chip brings every player back.
    await page.getByTestId('chip').getByRole('button').click();
    await page.waitForFunction(
      (total) => document.querySelector('[data-testid=filter-total]')?.textContent?.startsWith(total.toLocaleString()),
      players
    );
    assert.equal(await page.getByTestId('min-ca').inputValue(), '');
    assert.deepEqual(problems, []);
  });

  it('reads the window it shows when scrolled far down, drawing no more than the window', async () => {
    await page.locator('#viewport').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction((n) => document.querySelector(`[role=row][aria-rowindex="${n}"]`) !== null, players);
    const drawn = await page.locator('[role=row][aria-rowindex]').count();
    assert.ok(drawn <= 120, `${drawn} rows drawn`);
    const direct = await call('search', { q: { sort_by: 'ca', desc: true, offset: players - 3, limit: 3 } });
    assert.deepEqual((await shownNames()).slice(-3), names(direct.rows));
    // The middle: the window starts 30 rows above the first visible row.
    await page.locator('#viewport').evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await page.waitForFunction(() => {
      const first = document.querySelector('[role=row][aria-rowindex]');
      return first !== null && Number(first.getAttribute('aria-rowindex')) > 600;
    });
    assert.deepEqual(problems, []);
  });

  it('keeps the names in view sideways, shows three-digit CA whole, and keeps a focused row while it scrolls away', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    try {
      const viewport = page.locator('#viewport');
      await viewport.evaluate((el) => (el.scrollTop = 0));
      await (await columnControls(page)).getByRole('button', { name: 'Physical', exact: true }).click();
      await page.keyboard.press('Escape');
      const cell = page.locator('[role=row][aria-rowindex="1"] input[data-attr=pace]');
      await cell.waitFor();
      // Sorted by CA, highest first: the CA cells hold three digits, none cut.
      const ca = await page.locator('[role=row][aria-rowindex] [role=gridcell].strong').evaluateAll((cells) =>
        cells.map((c) => ({ text: c.textContent, cut: c.scrollWidth > c.clientWidth }))
      );
      assert.ok(ca.some((c) => c.text.length === 3));
      assert.deepEqual(ca.filter((c) => c.cut), []);
      // Scrolled sideways, the name cells stay at the grid's left edge, on top of the other cells.
      await viewport.evaluate((el) => (el.scrollLeft = 300));
      const sticky = await page.evaluate(() => {
        const vp = document.getElementById('viewport').getBoundingClientRect();
        const name = document.querySelector('[role=row][aria-rowindex="2"] .nm');
        const r = name.getBoundingClientRect();
        return { left: r.left - vp.left, onTop: name.contains(document.elementFromPoint(r.left + 100, r.top + r.height / 2)) };
      });
      assert.deepEqual(sticky, { left: 0, onTop: true });
      await viewport.evaluate((el) => (el.scrollLeft = 0));

      // A value typed but not yet entered stays with its player while the row scrolls out of the
      // loaded window; leaving the field stages it for that player.
      const before = Number(await cell.inputValue());
      const typed = before === 20 ? '19' : String(before + 1);
      await cell.fill(typed);
      await viewport.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
      await page.waitForFunction(() => Number(document.querySelector('[role=row][aria-rowindex]:not([aria-rowindex="1"])')?.getAttribute('aria-rowindex')) > 600);
      assert.equal(await page.evaluate(() => document.activeElement?.closest('[role=row]')?.getAttribute('aria-rowindex')), '1');
      assert.equal(await cell.inputValue(), typed);
      await cell.press('Tab');
      assert.equal((await page.getByTestId('staged-count').innerText()).trim(), '1');
      await viewport.evaluate((el) => (el.scrollTop = 0));
      await page.locator('[role=row][aria-rowindex="1"] .nm .dirtymk').waitFor();
      // Back to the game's value: nothing staged.
      await cell.fill(String(before));
      await cell.press('Enter');
      assert.equal((await page.getByTestId('staged-count').innerText()).trim(), '0');
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    assert.deepEqual(problems, []);
  });

  it('draws the controls of the filter side and the tool bar by the page rules in both themes', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    const themes = {
      gece: { bg: 'rgb(15, 20, 25)', ac: 'rgb(46, 160, 67)', sel: 'rgba(46, 160, 67, 0.13)' },
      tahta: { bg: 'rgb(247, 248, 250)', ac: 'rgb(31, 78, 156)', sel: 'rgba(31, 78, 156, 0.09)' }
    };
    const transparent = 'rgba(0, 0, 0, 0)';
    const look = (locator) =>
      locator.evaluate((el) => {
        const s = getComputedStyle(el);
        return { height: el.getBoundingClientRect().height, radius: s.borderTopLeftRadius, bg: s.backgroundColor, border: s.borderTopColor };
      });
    try {
      // One group pressed: all physical attributes are among the columns. At 1024 the column
      // controls are in their menu.
      await (await columnControls(page)).getByRole('button', { name: 'Physical', exact: true }).click();
      const controls = [
        ['group button', page.getByRole('button', { name: 'Technical', exact: true }), 28, '6px', 'none'],
        ['add column', page.getByTestId('add-column'), 28, '6px', 'bg'],
        ['free agents', page.getByRole('button', { name: 'Free agents only' }), 32, '6px', 'none'],
        ['clear', page.getByTestId('filter-clear'), 24, '6px', 'none'],
        ['search box', page.getByTestId('filter-text'), 32, '6px', 'bg'],
        ['min CA', page.getByTestId('min-ca'), 28, '6px', 'bg'],
        ['max age', page.getByRole('textbox', { name: 'Age Max' }), 28, '6px', 'bg'],
        ['team', page.getByRole('combobox', { name: 'Team' }), 32, '6px', 'bg']
      ];
      for (const [theme, colour] of Object.entries(themes)) {
        await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
        await columnControls(page);
        for (const [name, locator, height, radius, fill] of controls) {
          const got = await look(locator);
          assert.deepEqual(
            { height: got.height, radius: got.radius, bg: got.bg },
            { height, radius, bg: fill === 'bg' ? colour.bg : transparent },
            `${name} in ${theme}`
          );
        }
        // The pressed group button: accent border and tint over the same ground as the others.
        const pressed = await look(page.getByRole('button', { name: 'Physical', exact: true }));
        assert.deepEqual({ bg: pressed.bg, border: pressed.border }, { bg: colour.sel, border: colour.ac }, theme);
        await page.getByTestId('filter-text').focus();
        assert.equal((await look(page.getByTestId('filter-text'))).border, colour.ac, `focused search box in ${theme}`);
        await page.getByTestId('filter-text').blur();
      }
    } finally {
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'gece'));
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    assert.deepEqual(problems, []);
  });

  it('writes a staged attribute into the game after the preview and the confirmation', async () => {
    await page.locator('#viewport').evaluate((el) => (el.scrollTop = 0));
    await (await columnControls(page)).getByRole('button', { name: 'Physical', exact: true }).click();
    const cell = page.locator('[role=row][aria-rowindex="1"] input[data-attr=pace]');
    await cell.waitFor();
    const before = Number(await cell.inputValue());
    const wanted = before === 20 ? 19 : before + 1;
    // A value out of range is not staged; the cell shows its value again.
    await cell.fill('25');
    await cell.press('Enter');
    assert.equal(await cell.inputValue(), String(before));
    assert.equal((await page.getByTestId('staged-count').innerText()).trim(), '0');
    await cell.fill(String(wanted));
    await cell.press('Enter');
    assert.equal((await page.getByTestId('staged-count').innerText()).trim(), '1');

    await page.getByTestId('apply').click();
    const confirm = page.getByRole('dialog', { name: 'Confirm write' });
    await confirm.waitFor();
    // The pace edit, with the CA the model works out from it when it changes.
    assert.ok(Number(await confirm.getByTestId('stat-changes').innerText()) >= 1);
    await confirm.getByTestId('confirm-write').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    assert.ok(Number(await result.getByTestId('stat-applied').innerText()) >= 1);
    assert.equal((await page.getByTestId('staged-count').innerText()).trim(), '0');

    // The game's memory holds the new value: the player read again from the game.
    const row = (await call('search', { q: { sort_by: 'ca', desc: true, limit: 1 } })).rows[0];
    const identity = { first_name: row.first_name, last_name: row.last_name, birth: row.birth };
    const fresh = await call('refresh_players', { identities: [identity] });
    const names = await call('attributes', {});
    assert.equal(fresh.players[0].attrs[names.indexOf('pace')], wanted);
    await result.getByRole('button', { name: 'Close' }).last().click();
    await page.waitForFunction(
      (v) => document.querySelector('[role=row][aria-rowindex="1"] input[data-attr=pace]')?.value === String(v),
      wanted
    );
    assert.equal(await page.locator('[role=row][aria-rowindex="1"] [data-tip=written]').count(), 1);
    assert.deepEqual(problems, []);
  });

  it('reads the contract of the chosen player and writes a new wage into the game', async () => {
    await page.locator('[role=row][aria-rowindex="2"] .nm b').click();
    const panel = page.getByTestId('player-panel');
    const wage = panel.getByTestId('contract-wage');
    await wage.waitFor({ timeout: 30_000 });
    const row = (await call('search', { q: { sort_by: 'ca', desc: true, offset: 1, limit: 1 } })).rows[0];
    const identity = { first_name: row.first_name, last_name: row.last_name, birth: row.birth };
    const before = (await call('contract_get', { identity, addr: row.addr })).contract.wage;
    assert.equal(await wage.inputValue(), String(before));
    // A refused text puts the shown value back.
    await wage.fill('12,000');
    await wage.press('Enter');
    assert.equal(await wage.inputValue(), String(before));
    const wanted = before + 1000;
    await wage.fill(String(wanted));
    await wage.press('Enter');
    await panel.getByTestId('contract-apply').click();
    const confirm = page.getByRole('dialog', { name: 'Confirm contract changes' });
    await confirm.getByTestId('contract-confirm').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    assert.equal((await result.getByTestId('contract-applied').innerText()).trim(), '1');
    const after = (await call('contract_get', { identity, addr: row.addr })).contract.wage;
    assert.ok(Math.abs(after - wanted) <= 100, `wage ${after}, typed ${wanted}`);
    await closeDialog(result);
    await page.waitForFunction((v) => document.querySelector('[data-testid=contract-wage]')?.value === String(v), after);
    assert.deepEqual(problems, []);
  });

  it('saves the filters under a name and loads them back', async () => {
    await page.getByTestId('min-ca').fill('120');
    await page.getByTestId('chip').first().waitFor();
    await page.getByRole('button', { name: 'Saved filters' }).click();
    const dialog = page.getByRole('dialog', { name: 'Saved filters' });
    await dialog.getByTestId('filter-name').fill('Strong');
    await dialog.getByTestId('filter-save').click();
    await dialog.getByTestId('saved-filter').filter({ hasText: 'Strong' }).waitFor();
    const stored = await call('filter_get', { name: 'Strong' });
    assert.deepEqual(stored.payload.ca, { min: 120, max: null });
    await page.keyboard.press('Escape');

    await page.getByTestId('chip').getByRole('button').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=chip]').length === 0);
    await page.getByRole('button', { name: 'Saved filters' }).click();
    await dialog.getByTestId('saved-filter').filter({ hasText: 'Strong' }).getByRole('button', { name: 'Load' }).click();
    const direct = await call('search', { q: { min_ca: 120, limit: 1 } });
    await page.waitForFunction(
      (total) => document.querySelector('[data-testid=filter-total]')?.textContent?.startsWith(total.toLocaleString()),
      direct.total
    );
    assert.equal(await page.getByTestId('min-ca').inputValue(), '120');
    assert.deepEqual(problems, []);
  });
});

