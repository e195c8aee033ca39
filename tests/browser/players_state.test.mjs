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
  const nameOf = (r) => `${r.first_name} ${r.last_name}`;
  const row = (n) => page.locator(`[role=row][aria-rowindex="${n}"]`);
  const nameAt = (n) => row(n).locator('.nm b').innerText();
  const panel = () => page.getByTestId('player-panel');
  // The player at a position of the grid's query (by name).
  const atPosition = async (offset, text = null) =>
    (await call('search', { q: { text, sort_by: 'name', offset, limit: 1 } })).rows[0];
  const drawnNames = () => page.locator('[role=row][aria-rowindex] .nm b').allInnerTexts();
  const rowShows = (n, name) =>
    page.waitForFunction(([n, name]) => document.querySelector(`[role=row][aria-rowindex="${n}"] .nm b`)?.textContent === name, [n, name], {
      timeout: 30_000
    });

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
    assert.notEqual(nameOf(now), nameOf(held));
    assert.ok(!(await call('search', { q: { text: 'son', sort_by: 'name', limit: 120 } })).rows.some((r) => nameOf(r) === nameOf(held)));
    const search = await holdCalls(page, 'search');
    try {
      await page.getByTestId('filter-text').fill('son');
      await search.asked;
      await act(search.release, first);
    } finally {
      await search.done();
    }
    return { held, now, first };
  }

  async function showAll() {
    await page.getByTestId('filter-text').fill('');
    await page.waitForFunction((n) => document.querySelector('[data-testid=filter-total]')?.textContent?.startsWith(n.toLocaleString()), players);
    await rowShows(1, nameOf(await atPosition(0)));
  }

  it('shows the result’s player in a clicked row once the result has arrived after the click', async () => {
    const { held, now } = await withHeldResult(async (release, first) => {
      await row(5).locator('.nm b').click();
      release();
      await rowShows(1, nameOf(first));
    });
    assert.equal(await panel().locator('.pname').innerText(), nameOf(held));
    await page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    await rowShows(5, nameOf(now));
    assert.ok(!(await drawnNames()).includes(nameOf(held)));
    // Enter opens the row at the grid cursor, which shows the new player.
    await page.keyboard.press('Enter');
    await panel().getByTestId('panel-summary').waitFor();
    assert.equal(await panel().locator('.pname').innerText(), nameOf(now));
    await page.keyboard.press('Escape');
    await showAll();
    assert.deepEqual(problems, []);
  });

  it('shows the result’s player in a row whose name was pressed while the result arrived, and opens the pressed one', async () => {
    const { held, now } = await withHeldResult(async (release, first) => {
      const box = await row(5).locator('.nm b').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      release();
      await rowShows(1, nameOf(first));
      // Under the pressed pointer the row still shows the player it showed at pointer-down.
      assert.equal(await nameAt(5), nameOf(held));
      await page.mouse.up();
    });
    await panel().getByTestId('panel-summary').waitFor();
    assert.equal(await panel().locator('.pname').innerText(), nameOf(held));
    await rowShows(5, nameOf(now));
    await page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    assert.equal(await nameAt(5), nameOf(now));
    assert.ok(!(await drawnNames()).includes(nameOf(held)));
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
