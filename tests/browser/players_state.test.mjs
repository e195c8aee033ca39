// The Players page shows what the filter found and keeps its own state, against the headless host
// and the simulator (20,000 players): Connect reads the first window once; a row whose name was
// clicked while a new result was on its way shows the result's player once it has arrived, in
// both timings (the result after the click, and while the pointer is still down on the name),
// while the click opens the player the row showed; the filter side panel and its sections stay
// as the user left them across page switches. One game at a time: run in a PID namespace of its
// own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callFromPage, holdCalls, openSession } from './browser.mjs';

const players = 20_000;

describe('what the Players page shows', () => {
  let page;
  let problems;
  let session;

  const call = (cmd, args) => callFromPage(page, cmd, args);
  // A player as the grid shows him: his name and birth date (names alone repeat).
  const keyOf = (r) => `${r.first_name} ${r.last_name}`.trim() + ` ${r.birth}`;
  const row = (n) => page.locator(`[role=row][aria-rowindex="${n}"]`);
  const keyAt = (n) => row(n).evaluate((el) => `${el.querySelector('.nm b').textContent.trim()} ${el.children[2].textContent}`);
  const drawnKeys = () =>
    page.locator('[role=row][aria-rowindex]').evaluateAll((els) => els.map((el) => `${el.querySelector('.nm b').textContent.trim()} ${el.children[2].textContent}`));
  const panel = () => page.getByTestId('player-panel');
  // The player the panel shows.
  const panelKey = async () => {
    await panel().getByTestId('panel-summary').waitFor();
    const text = await panel().innerText();
    return (await panel().locator('.pname').innerText()).trim() + ' ' + text.match(/\d{4}-\d{2}-\d{2}/)?.[0];
  };
  // The player at a position of the grid's query (by name).
  const atPosition = async (offset, text = null) =>
    (await call('search', { q: { text, sort_by: 'name', offset, limit: 1 } })).rows[0];
  const rowShows = (n, r) =>
    page.waitForFunction(
      ([n, key]) => {
        const el = document.querySelector(`[role=row][aria-rowindex="${n}"]`);
        return el !== null && `${el.querySelector('.nm b').textContent.trim()} ${el.children[2].textContent}` === key;
      },
      [n, keyOf(r)],
      { timeout: 30_000 }
    );

  before(async () => {
    session = await openSession({ players, seed: 13, connect: false });
    ({ page, problems } = session);
  });

  after(() => session?.close());

  it('reads the first window once after Connect', async () => {
    const firstReads = [];
    const note = (r) => {
      if (r.url().endsWith('/__invoke/search') && r.postDataJSON().q.offset === 0) firstReads.push(r.postDataJSON().q);
    };
    page.on('request', note);
    try {
      await page.getByRole('button', { name: 'Connect', exact: true }).click();
      await row(1).waitFor({ timeout: 60_000 });
      // Longer than the filter's pause, for a second read to show itself.
      await page.waitForTimeout(1_500);
    } finally {
      page.off('request', note);
    }
    assert.equal(firstReads.length, 1, JSON.stringify(firstReads));
    assert.deepEqual(problems, []);
  });

  // "son" is typed into the search box and its read held back until `act` has run; then the
  // result arrives. Answers with the player row 5 showed before and the one the result has there.
  async function withHeldResult(act) {
    const held = await atPosition(4);
    const now = await atPosition(4, 'son');
    const first = await atPosition(0, 'son');
    assert.notEqual(keyOf(now), keyOf(held));
    assert.ok(!(await call('search', { q: { text: 'son', sort_by: 'name', limit: 120 } })).rows.some((r) => keyOf(r) === keyOf(held)));
    const search = await holdCalls(page, 'search');
    try {
      await page.getByTestId('filter-text').fill('son');
      await search.asked;
      await act(search.release, first, held);
    } finally {
      await search.done();
    }
    return { held, now, first };
  }

  async function showAll() {
    await page.getByTestId('filter-text').fill('');
    await page.waitForFunction((n) => document.querySelector('[data-testid=filter-total]')?.textContent?.startsWith(n.toLocaleString()), players);
    await rowShows(1, await atPosition(0));
  }

  it('shows the result’s player in a clicked row once the result has arrived after the click', async () => {
    const { held, now } = await withHeldResult(async (release, first) => {
      await row(5).locator('.nm b').click();
      release();
      await rowShows(1, first);
    });
    assert.equal(await panelKey(), keyOf(held));
    await page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    await rowShows(5, now);
    assert.ok(!(await drawnKeys()).includes(keyOf(held)));
    // Enter opens the row at the grid cursor, which shows the new player.
    await page.keyboard.press('Enter');
    await panel().getByTestId('panel-summary').waitFor();
    assert.equal(await panelKey(), keyOf(now));
    await page.keyboard.press('Escape');
    await showAll();
    assert.deepEqual(problems, []);
  });

  it('shows the result’s player in a row whose name was pressed while the result arrived, and opens the pressed one', async () => {
    const { held, now } = await withHeldResult(async (release, first, pressed) => {
      const box = await row(5).locator('.nm b').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      release();
      await rowShows(1, first);
      // Under the pressed pointer the row still shows the player it showed at pointer-down.
      assert.equal(await keyAt(5), keyOf(pressed));
      await page.mouse.up();
    });
    await panel().getByTestId('panel-summary').waitFor();
    assert.equal(await panelKey(), keyOf(held));
    await rowShows(5, now);
    await page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    assert.equal(await keyAt(5), keyOf(now));
    assert.ok(!(await drawnKeys()).includes(keyOf(held)));
    await showAll();
    assert.deepEqual(problems, []);
  });

  it('keeps the filter side panel and its sections as left across page switches', async () => {
    const rail = page.getByRole('navigation', { name: 'Pages' });
    const side = page.getByRole('complementary', { name: 'Filters' });
    const contract = side.locator('button.sec').filter({ hasText: 'Contract' });
    assert.equal(await contract.getAttribute('aria-expanded'), 'false');
    await contract.click();
    assert.equal(await contract.getAttribute('aria-expanded'), 'true');
    await rail.getByRole('button', { name: 'Growth' }).click();
    await rail.getByRole('button', { name: 'Players' }).click();
    await row(1).waitFor();
    assert.equal(await contract.getAttribute('aria-expanded'), 'true');

    await side.getByRole('button', { name: 'Close filters' }).click();
    await side.waitFor({ state: 'detached' });
    await rail.getByRole('button', { name: 'Growth' }).click();
    await rail.getByRole('button', { name: 'Players' }).click();
    await row(1).waitFor();
    assert.equal(await side.count(), 0);
    await page.getByRole('button', { name: /^Filters ›/ }).click();
    await side.waitFor();
    assert.deepEqual(problems, []);
  });
});
