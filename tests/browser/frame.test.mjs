// The frame against the headless host and the game simulator: the connect sequence and the
// connected pill with build and game date, the grid's keyboard cursor, stale after the game
// quits, and the locked banner after a rescan of another build. One game at a time: the host
// attaches to the first process named fm.exe (run in a PID namespace of its own).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openSession } from './browser.mjs';
import { startGame } from './game.mjs';

describe('connecting to the game', () => {
  let host;
  let browser;
  let profile;
  let page;
  let problems;

  let session;
  before(async () => {
    session = await openSession({ players: 300, connect: false });
    ({ host, browser, page, problems, profile } = session);
  });

  after(() => session?.close());

  const pill = () => page.getByTestId('conn-pill');

  it('connects and shows the connected pill with the build and the game date', async () => {
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    // The pill says Connected at once, and adds the game date when it has been read.
    await page.waitForFunction(
      () => /Connected\s+DA27 27\.0\.1\+2494687 · Game date \d{4}-\d{2}-\d{2}$/.test(
        document.querySelector('[data-testid=conn-pill]')?.innerText ?? ''
      ),
      null,
      { timeout: 60_000 }
    );
    assert.equal((await page.getByTestId('write-guard').innerText()).trim(), 'Write guard on');
    assert.equal((await page.getByTestId('player-count').innerText()).trim(), '300 players');
    assert.equal(await page.getByRole('button', { name: 'Rescan' }).count(), 1);
    await page.locator('[role=row][aria-rowindex]').first().waitFor();
    assert.equal(await page.locator('[data-banner]').count(), 0);
  });

  it('lists the image packs, reorders them, and shows a face once its pack is indexed', async () => {
    // The first row's game id, asked the way the page asks (with the run's token, if any).
    const uid = await page.evaluate(async () => {
      const token = sessionStorage.getItem('tallowick-token');
      const r = await fetch('/__invoke/search', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(token ? { 'X-Tallowick-Token': token } : {}) },
        body: JSON.stringify({ q: { sort_by: 'name', limit: 1 } })
      });
      return (await r.json()).rows[0].uid;
    });
    const png1x1 = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
      'base64'
    );
    for (const [pack, file] of [['alpha', `${uid}.png`], ['beta', '1.png']]) {
      mkdirSync(join(profile.graphics, pack, 'faces'), { recursive: true });
      writeFileSync(join(profile.graphics, pack, 'faces', file), png1x1);
    }
    await page.getByRole('button', { name: 'Images' }).click();
    const dialog = page.getByRole('dialog', { name: 'Images' });
    const enable = dialog.getByRole('checkbox', { name: 'Show faces and logos' });
    await enable.waitFor();
    // Switching images off and on builds the index anew, which finds the two packs.
    await enable.uncheck();
    await enable.check();
    await dialog.getByText('alpha', { exact: true }).waitFor({ timeout: 15_000 });
    const packNames = () => dialog.locator('.gpn').allInnerTexts();
    const before = await packNames();
    assert.deepEqual([...before].sort(), ['alpha', 'beta']);
    assert.equal(await dialog.getByRole('button', { name: 'Up' }).first().isDisabled(), true);
    await dialog.getByRole('button', { name: 'Down' }).first().click();
    // The new order is sent, the index is built again, and the list follows.
    await page.waitForFunction(
      (want) => [...document.querySelectorAll('[role=dialog] .gpn')].map((e) => e.textContent).join('|') === want,
      [before[1], before[0]].join('|'),
      { timeout: 15_000 }
    );
    await page.keyboard.press('Escape');

    const face = page.locator('[role=row][aria-rowindex]').first().locator('img');
    await face.waitFor({ timeout: 15_000 });
    assert.match((await face.getAttribute('src')) ?? '', new RegExp(`^/ruzod/face/${uid}\\?k=\\d+$`));
    await page.waitForFunction(() => document.querySelector('[role=row][aria-rowindex] img')?.naturalWidth === 1);
  });

  it('moves the grid cursor with the keyboard, but not while a dialog is open', async () => {
    await page.keyboard.press('ArrowDown');
    const current = page.locator('[role=row][aria-current=true]');
    assert.equal(await current.count(), 1);
    const first = await current.innerText();
    await page.keyboard.press('ArrowDown');
    assert.notEqual(await current.innerText(), first);
    await page.keyboard.press('Home');
    assert.equal(await current.innerText(), first);

    await page.getByRole('button', { name: 'Images' }).click();
    await page.getByRole('dialog', { name: 'Images' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    assert.equal(await current.innerText(), first);
  });

  it('marks one row as the cursor after a click and PageDown, the row keeping the focus included', async () => {
    // The click focuses the row and makes it the cursor; PageDown moves the cursor on while the
    // focus stays in the clicked row, which the keyboard has now reached (focus-visible).
    await page.locator('[role=row][aria-rowindex="2"] .c').nth(1).click();
    await page.getByTestId('player-panel').waitFor();
    await page.keyboard.press('Escape');
    await page.keyboard.press('PageDown');
    await page.locator('[role=row][aria-current=true]:not([aria-rowindex="2"])').waitFor();
    const ringed = await page.evaluate(() =>
      [...document.querySelectorAll('.trow:not([aria-current=true])')]
        .filter((row) => {
          const look = getComputedStyle(row);
          return look.outlineStyle !== 'none' && parseFloat(look.outlineWidth) > 0;
        })
        .map((row) => row.getAttribute('aria-rowindex'))
    );
    assert.deepEqual(ringed, [], 'rows drawn with a ring beside the cursor row');
  });

  it('turns stale when the game quits, keeping the rows', async () => {
    await session.game.stop();
    session.game = null;
    await page.locator('[data-banner=stale]').waitFor({ timeout: 15_000 });
    assert.match(await pill().innerText(), /Data stale\s+Game restarted or closed/);
    assert.match(await page.locator('[data-banner=stale]').innerText(), /Data is stale\./);
    assert.ok((await page.getByRole('row').count()) > 0);
    assert.equal(await page.locator('[data-banner=locked]').count(), 0);
  });

  it('shows the locked banner after a rescan of another build', async () => {
    session.game = await startGame({ players: 200, build: '27.0.0', saves: profile.games });
    await page.locator('[data-banner=stale]').getByRole('button', { name: 'Rescan' }).click();
    const locked = page.locator('[data-banner=locked]');
    await locked.waitFor({ timeout: 60_000 });
    assert.match(await locked.innerText(), /Writes locked\..*Detected: 27\.0\.0\. Supported: 27\.0\.1\+2494687\./s);
    assert.match(await pill().innerText(), /Connected\s+DA27 27\.0\.0.*writes locked/);
    assert.equal((await page.getByTestId('write-guard').innerText()).trim(), 'Write locked');
    assert.equal(await page.locator('[data-banner=stale]').count(), 0);
    assert.equal((await page.getByTestId('player-count').innerText()).trim(), '200 players');

    await locked.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByRole('dialog', { name: 'Updates' }).waitFor();
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });
});
