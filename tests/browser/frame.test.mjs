// The frame against the headless host and the game simulator: the connect sequence and the
// connected pill with build and game date, the grid's keyboard cursor, stale after the game
// quits, and the locked banner after a rescan of another build. One game at a time: the host
// attaches to the first process named fm.exe (run in a PID namespace of its own).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, watchPage } from './browser.mjs';
import { makeProfile, startGame } from './game.mjs';
import { startHost } from './host.mjs';

describe('connecting to the game', () => {
  let host;
  let browser;
  let profile;
  let game;
  let page;
  let problems;

  before(async () => {
    profile = makeProfile();
    game = await startGame({ players: 300, saves: profile.games });
    host = await startHost({ env: { USERPROFILE: profile.profile } });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    problems = watchPage(page);
    await page.addInitScript(() => localStorage.clear());
    await page.goto(host.page);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await game?.stop();
    profile?.remove();
  });

  const pill = () => page.getByTestId('conn-pill');

  it('connects and shows the connected pill with the build and the game date', async () => {
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByText('Connected', { exact: true }).waitFor({ timeout: 60_000 });
    assert.match(await pill().innerText(), /Connected\s+DA27 27\.0\.1\+2494687 · Game date \d{4}-\d{2}-\d{2}/);
    assert.equal((await page.getByTestId('write-guard').innerText()).trim(), 'Write guard on');
    assert.equal((await page.getByTestId('player-count').innerText()).trim(), '300 players');
    assert.equal(await page.getByRole('button', { name: 'Rescan' }).count(), 1);
    await page.getByRole('row').first().waitFor();
    assert.equal(await page.locator('[data-banner]').count(), 0);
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

  it('turns stale when the game quits, keeping the rows', async () => {
    await game.stop();
    game = null;
    await page.locator('[data-banner=stale]').waitFor({ timeout: 15_000 });
    assert.match(await pill().innerText(), /Data stale\s+Game restarted or closed/);
    assert.match(await page.locator('[data-banner=stale]').innerText(), /Data is stale\./);
    assert.ok((await page.getByRole('row').count()) > 0);
    assert.equal(await page.locator('[data-banner=locked]').count(), 0);
  });

  it('shows the locked banner after a rescan of another build', async () => {
    game = await startGame({ players: 200, build: '27.0.0', saves: profile.games });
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
