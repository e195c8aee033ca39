// Each grid row's events belong to the player that row showed when the user started acting in it,
// against the headless host and the game simulator. The row elements are reused for other players
// as the result changes; a new result that arrives while a cell has focus must not hand the typed
// value, the Tab key, a click or the wheel to another player. Every check reads what the preview
// call carries (and, for one write, the bytes of both players in the game). One game at a time:
// run in a PID namespace of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callFromPage, columnControls, holdCalls, openSession } from './browser.mjs';
import { objectBytes as bytesOf } from './game.mjs';

const players = 3000;

describe('the rows of the Players grid', () => {
  let page;
  let game;
  let problems;
  let session;

  const call = (cmd, args) => callFromPage(page, cmd, args);
  const nameOf = (r) => `${r.first_name} ${r.last_name}`;
  const identityOf = (r) => ({ first_name: r.first_name, last_name: r.last_name, birth: r.birth });
  const row = (n) => page.locator(`[role=row][aria-rowindex="${n}"]`);
  // The player at a position of the grid's query (sorted by CA, highest first).
  const atPosition = async (offset, text = null) =>
    (await call('search', { q: { text, sort_by: 'ca', desc: true, offset, limit: 1 } })).rows[0];
  const stagedCount = async () => Number((await page.getByTestId('staged-count').innerText()).trim());
  const focusedRow = () => page.evaluate(() => document.activeElement?.closest('[role=row]')?.getAttribute('aria-rowindex') ?? document.activeElement?.id ?? null);

  // The edits that the preview sends for the staged list (the confirm dialog is closed again).
  async function previewEdits() {
    const request = page.waitForRequest((r) => r.url().endsWith('/__invoke/preview_apply'));
    await page.getByTestId('apply').click();
    const edits = (await request).postDataJSON().edits;
    const confirm = page.getByRole('dialog', { name: 'Confirm write' });
    await confirm.waitFor();
    return { edits, confirm };
  }

  async function discardAll() {
    if ((await stagedCount()) > 0) await page.getByRole('button', { name: 'Discard', exact: true }).click();
    assert.equal(await stagedCount(), 0);
  }

  async function showAll() {
    await page.getByTestId('filter-text').fill('');
    await page.waitForFunction((n) => document.querySelector('[data-testid=filter-total]')?.textContent?.startsWith(n.toLocaleString()), players);
    await page.locator('#viewport').evaluate((el) => (el.scrollTop = 0));
  }

  // The race: "an" is typed into the search box; while its answer is held back, the user types
  // `value` into row 4's `attr` cell; then the answer arrives and redraws every other row. Answers
  // with the player that row 4 showed (`held`) and the one the new result puts there (`now`).
  async function typeWhileResultArrives(attr, value) {
    const held = await atPosition(3);
    const now = await atPosition(3, 'an');
    const first = await atPosition(0, 'an');
    assert.notEqual(nameOf(now), nameOf(held), 'the new result puts another player at row 4');
    const search = await holdCalls(page, 'search');
    try {
      await page.getByTestId('filter-text').fill('an');
      await search.asked;
      await row(4).locator(`input[data-attr=${attr}]`).click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(String(value));
      search.release();
      await page.waitForFunction((name) => document.querySelector('[role=row][aria-rowindex="1"] .nm b')?.textContent === name, nameOf(first));
    } finally {
      await search.done();
    }
    // The row being typed in still shows its player.
    assert.equal(await row(4).locator('.nm b').innerText(), nameOf(held));
    return { held, now };
  }

  const objectBytes = (r) => bytesOf(game, r);

  before(async () => {
    session = await openSession({ players, connect: true });
    ({ page, game, problems } = session);
    await (await columnControls(page)).getByRole('button', { name: 'Technical', exact: true }).click();
    await page.locator('[role=columnheader][data-sort=ca]').click();
    await page.waitForFunction(() => document.querySelector('[role=columnheader][data-sort=ca]')?.textContent?.endsWith('▼'));
    await page.waitForFunction((name) => document.querySelector('[role=row][aria-rowindex="1"] .nm b')?.textContent === name, nameOf(await atPosition(0)));
  });

  after(() => session?.close());

  it('keeps Tab inside the typed-in player’s row and writes only his value when a new result arrives meanwhile', async () => {
    // Without a race, Tab and Shift+Tab move between one player's cells, and from his last cell
    // to the grid itself.
    const cells = row(2).locator('input[data-attr]');
    const count = await cells.count();
    await cells.first().click();
    await page.keyboard.press('Tab');
    assert.equal(await focusedRow(), '2');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.attr), await cells.nth(1).getAttribute('data-attr'));
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.attr), await cells.first().getAttribute('data-attr'));
    await cells.last().focus();
    await page.keyboard.press('Tab');
    assert.equal(await focusedRow(), 'viewport');
    assert.ok(count > 2);

    const heading = (await atPosition(3)).attrs[(await call('attributes', {})).indexOf('heading')];
    const typed = heading === 18 ? 17 : 18;
    const { held, now } = await typeWhileResultArrives('heading', typed);
    const heldBefore = await objectBytes(held);
    const nowBefore = await objectBytes(now);
    // Tab from a row whose player has left its position goes to the grid; what is typed next
    // reaches no cell.
    await page.keyboard.press('Tab');
    assert.equal(await focusedRow(), 'viewport');
    await page.keyboard.type('3');
    await page.keyboard.press('Enter');
    assert.equal(await row(4).locator('.nm b').innerText(), nameOf(now));

    const { edits, confirm } = await previewEdits();
    assert.deepEqual(edits, [{ ...identityOf(held), attr: 'heading', display: typed }]);
    await confirm.getByTestId('confirm-write').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    assert.ok(Number(await result.getByTestId('stat-applied').innerText()) >= 1);
    await result.getByRole('button', { name: 'Close' }).last().click();

    // In the game: one attribute byte of the typed-in player holds the value (× 5); the player
    // now at that position is untouched.
    const heldAfter = await objectBytes(held);
    const changed = [];
    for (let i = 351; i < 351 + 54; i++) if (heldAfter[i] !== heldBefore[i]) changed.push(heldAfter[i]);
    assert.deepEqual(changed, [typed * 5]);
    assert.deepEqual(await objectBytes(now), nowBefore);
    assert.equal(await stagedCount(), 0);
    await showAll();
    assert.deepEqual(problems, []);
  });

  it('opens the panel of the player a row showed when it was clicked, and stages the panel’s values for him', async () => {
    const value = (await atPosition(3)).attrs[(await call('attributes', {})).indexOf('passing')] === 12 ? 13 : 12;
    const { held, now } = await typeWhileResultArrives('passing', value);
    await page.keyboard.press('Enter');
    await row(4).locator('.nm b').click();
    const panel = page.getByTestId('player-panel');
    await panel.getByTestId('panel-summary').waitFor();
    assert.equal(await panel.locator('.pname').innerText(), nameOf(held));
    // The click left the focus on the row alone, which holds its player only while he is at its
    // position: the row shows the result's player again.
    await page.waitForFunction((name) => document.querySelector('[role=row][aria-rowindex="4"] .nm b')?.textContent === name, nameOf(now));
    assert.equal(await page.locator('.trow.open').count(), 0);
    const pace = panel.locator('input[data-attr=pace]');
    const paceValue = Number(await pace.inputValue()) === 20 ? 19 : Number(await pace.inputValue()) + 1;
    await pace.fill(String(paceValue));
    await pace.press('Enter');

    const { edits, confirm } = await previewEdits();
    assert.deepEqual(
      edits.map((e) => [nameOf(e), e.birth, e.attr, e.display]),
      [
        [nameOf(held), held.birth, 'passing', value],
        [nameOf(held), held.birth, 'pace', paceValue]
      ]
    );
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await discardAll();
    await page.getByTestId('player-panel').getByRole('button', { name: 'Close panel' }).click();
    await showAll();
    assert.deepEqual(problems, []);
  });

  it('scrolls on the wheel over a focused number input and keeps the typed value, in the grid and in the panel', async () => {
    const player = await atPosition(1);
    const finishing = player.attrs[(await call('attributes', {})).indexOf('finishing')];
    const typed = finishing === 11 ? 12 : 11;
    const cell = row(2).locator('input[data-attr=finishing]');
    await cell.fill(String(typed));
    await cell.hover();
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 100);
    await page.waitForTimeout(300);
    assert.equal(await cell.inputValue(), String(typed));
    await page.waitForFunction(() => document.getElementById('viewport').scrollTop > 0);
    await page.keyboard.press('Enter');
    const { edits, confirm } = await previewEdits();
    assert.deepEqual(edits, [{ ...identityOf(player), attr: 'finishing', display: typed }]);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await discardAll();

    // The panel's inputs: its body scrolls, the value stays; the arrow keys still step.
    await page.locator('#viewport').evaluate((el) => (el.scrollTop = 0));
    await row(1).locator('.nm b').click();
    const panel = page.getByTestId('player-panel');
    const pace = panel.locator('input[data-attr=pace]');
    const body = panel.locator('.pbody');
    await pace.focus();
    const shown = await pace.inputValue();
    await pace.hover();
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 100);
    await page.waitForTimeout(300);
    assert.equal(await pace.inputValue(), shown);
    await page.waitForFunction(() => document.querySelector('[data-testid=player-panel] .pbody').scrollTop > 0);
    await body.evaluate((el) => (el.scrollTop = 0));
    await pace.press(Number(shown) === 20 ? 'ArrowDown' : 'ArrowUp');
    assert.equal(Number(await pace.inputValue()), Number(shown) === 20 ? 19 : Number(shown) + 1);
    await pace.press(Number(shown) === 20 ? 'ArrowUp' : 'ArrowDown');
    await pace.press('Enter');
    assert.equal(await stagedCount(), 0);
    await panel.getByRole('button', { name: 'Close panel' }).click();
    assert.deepEqual(problems, []);
  });

  it('draws no cell border where the focused cell is not after the wheel, and no strip of a column at the name column’s edge', async () => {
    // A value typed into a cell, and the wheel turned over it: the cell now under the pointer
    // belongs to another player and draws no border; the focused one keeps its value.
    const cell = row(2).locator('input[data-attr=finishing]');
    await cell.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('9');
    const box = await cell.boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    // Whole rows, so that the pointer stands on the same cell of another row.
    const rowH = await row(2).evaluate((el) => el.getBoundingClientRect().height);
    for (let i = 0; i < 10; i++) await page.mouse.wheel(0, rowH);
    await page.waitForFunction((top) => document.getElementById('viewport').scrollTop >= top, 9 * rowH);
    await page.mouse.move(x + 1, y);
    const under = await page.evaluate(([x, y]) => {
      const el = document.elementFromPoint(x, y)?.closest('input');
      return el && { focused: el === document.activeElement, border: getComputedStyle(el).borderTopColor };
    }, [x + 1, y]);
    assert.ok(under, 'a cell under the pointer');
    assert.equal(under.focused, false);
    assert.equal(under.border, 'rgba(0, 0, 0, 0)');
    assert.equal(await cell.inputValue(), '9');
    await page.keyboard.press('Escape');

    // Scrolled sideways so that the name column's edge lies inside a column: every cell is wholly
    // under the name column or wholly beside it.
    await page.locator('#viewport').evaluate((el) => {
      el.scrollTop = 0;
      el.scrollLeft = 130;
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const cut = await page.evaluate(() =>
      [...document.querySelectorAll('#viewport [role=row]')].flatMap((r) => {
        const name = r.firstElementChild.getBoundingClientRect().right;
        return [...r.children]
          .slice(1)
          .map((c) => c.getBoundingClientRect())
          .filter((c) => c.left < name - 0.5 && c.right > name + 0.5)
          .map((c) => `${r.getAttribute('aria-rowindex') ?? 'head'}: ${Math.round(name - c.left)} of ${Math.round(c.width)} px under`);
      })
    );
    assert.deepEqual(cut, []);
    await page.locator('#viewport').evaluate((el) => (el.scrollLeft = 0));
    await discardAll();
    assert.deepEqual(problems, []);
  });

  it('shows the clicked one of two loaded players who share name and birth date, its edits refused', async () => {
    // The generated world holds a pair that shares an identity.
    const all = [];
    for (let offset = 0; offset < players; offset += 500) {
      all.push(...(await call('search', { q: { sort_by: 'name', offset, limit: 500 } })).rows);
    }
    const byKey = new Map();
    for (const r of all) byKey.set(`${nameOf(r)}|${r.birth}`, [...(byKey.get(`${nameOf(r)}|${r.birth}`) ?? []), r]);
    const pair = [...byKey.values()].find((rows) => rows.length === 2);
    assert.ok(pair, 'a pair sharing an identity');
    assert.notDeepEqual(pair[0].attrs, pair[1].attrs);
    const names = await call('attributes', {});
    await page.getByTestId('filter-text').fill(nameOf(pair[0]));
    // The second of the two rows in the grid, told apart from the first by its values.
    const twins = page.locator('[role=row][aria-rowindex]').filter({ hasText: nameOf(pair[0]) }).filter({ hasText: pair[0].birth });
    await page.waitForFunction(
      ([name, birth]) => [...document.querySelectorAll('[role=row][aria-rowindex]')].filter((r) => r.textContent.includes(name) && r.textContent.includes(birth)).length === 2,
      [nameOf(pair[0]), pair[0].birth]
    );
    const rows = (await twins.evaluateAll((els) => els.map((el) => Number(el.getAttribute('aria-rowindex'))))).sort((a, b) => a - b);
    const valuesAt = (n) => row(n).locator('input[data-attr]').evaluateAll((els) => els.map((el) => [el.dataset.attr, Number(el.value)]));
    const matches = (r, values) => values.every(([attr, v]) => r.attrs[names.indexOf(attr)] === v);
    const secondValues = await valuesAt(rows[1]);
    const second = pair.find((r) => matches(r, secondValues));
    assert.ok(second && !matches(pair.find((r) => r !== second), secondValues), 'the rows differ in their shown values');
    await row(rows[1]).locator('.nm b').click();
    const panel = page.getByTestId('player-panel');
    await panel.getByTestId('panel-summary').waitFor();
    assert.equal(await panel.getByTestId('panel-ca').inputValue(), String(second.ca));
    for (const input of await panel.getByTestId('panel-group-technical').locator('input[data-attr]').all()) {
      assert.equal(Number(await input.inputValue()), second.attrs[names.indexOf(await input.getAttribute('data-attr'))]);
      assert.ok(await input.isDisabled());
    }
    assert.equal(await page.locator('.trow.open').getAttribute('aria-rowindex'), String(rows[1]));
    assert.ok(await panel.getByTestId('panel-ca').isDisabled());
    assert.match(await panel.getByTestId('panel-ambiguous').innerText(), /refused/);
    await panel.getByRole('button', { name: 'Close panel' }).click();
    await showAll();
    assert.deepEqual(problems, []);
  });

  it('keeps the grid’s place and reads nothing when the column set changes', async () => {
    const rowH = await page.locator('[role=row][aria-rowindex="1"]').evaluate((el) => el.getBoundingClientRect().height);
    await page.locator('#viewport').evaluate((el, top) => (el.scrollTop = top), Math.round(1999 * rowH));
    await row(2000).waitFor();
    const top = await page.locator('#viewport').evaluate((el) => el.scrollTop);
    const searches = [];
    const note = (r) => r.url().endsWith('/__invoke/search') && searches.push(r.postDataJSON().q.offset);
    page.on('request', note);
    try {
      await (await columnControls(page)).getByRole('button', { name: 'Mental', exact: true }).click();
      await row(2000).locator('input[data-attr=decisions]').waitFor();
      await (await columnControls(page)).getByRole('button', { name: 'Technical', exact: true }).click({ modifiers: ['Shift'] });
      await row(2000).locator('input[data-attr=heading]').waitFor();
      await page.waitForTimeout(600);
      assert.equal(await page.locator('#viewport').evaluate((el) => el.scrollTop), top);
      assert.deepEqual(searches, []);
    } finally {
      page.off('request', note);
    }
    assert.deepEqual(problems, []);
  });
});
