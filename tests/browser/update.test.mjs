// The update dialog against a local signed HTTPS feed, through the test build of the host: the
// notice found at start-up, a check that finds nothing, a feed that cannot be read, a tampered
// package refused with nothing installed, and a download with progress that installs and
// restarts into the new version.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, watchPage } from './browser.mjs';
import { startFeed } from './feed.mjs';
import { startHost } from './host.mjs';

const program = 'tallowick-host-update-test';

describe('updating the program', () => {
  let feed;
  let host;
  let browser;
  let page;
  let problems;
  let installDir;

  before(async () => {
    feed = await startFeed({ program });
    feed.offer('0.4.0');
    installDir = mkdtempSync(join(tmpdir(), 'tallowick-install-'));
    writeFileSync(join(installDir, program), 'old program');
    writeFileSync(join(installDir, '.tallowick-install'), '');
    host = await startHost({ program, env: feed.env(installDir) });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    problems = watchPage(page);
    await page.addInitScript(() => localStorage.clear());
    await page.goto(host.page);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await feed?.stop();
    if (installDir) rmSync(installDir, { recursive: true, force: true });
  });

  const dialog = () => page.getByRole('dialog', { name: 'Updates' });
  const phase = () => page.getByTestId('update-dialog').getAttribute('data-phase');
  const waitPhase = (p, timeout = 15_000) =>
    page.locator(`[data-testid=update-dialog][data-phase=${p}]`).waitFor({ timeout });
  const footer = (name) => dialog().locator('.d-ft').getByRole('button', { name, exact: true });

  it('shows the update found at start-up and opens it without a check', async () => {
    const notice = page.locator('[data-banner=update]');
    await notice.waitFor({ timeout: 15_000 });
    assert.match(await notice.innerText(), /Tallowick 0\.4\.0 is available/);
    await notice.getByRole('button', { name: 'Update' }).click();
    await dialog().waitFor();
    assert.equal(await phase(), 'available');
    assert.match(await dialog().innerText(), /Current version: v0\.3\.0/);
    assert.match(await dialog().innerText(), /Release notes of 0\.4\.0/);
    await footer('Close').click();
    await dialog().waitFor({ state: 'hidden' });
  });

  it('checks: up to date hides the notice; a feed that cannot be read shows its class', async () => {
    feed.offer('v0.3.0+build7');
    await page.getByRole('button', { name: 'v0.3.0' }).click();
    await dialog().waitFor();
    await footer('Check for updates').click();
    await waitPhase('up_to_date');
    assert.match(await dialog().innerText(), /The app is up to date\./);
    assert.equal(await page.locator('[data-banner=update]').count(), 0);

    feed.serveRaw('<html>not a feed</html>');
    await footer('Check for updates').click();
    await waitPhase('error');
    assert.match(await dialog().innerText(), /Update information could not be read\./);
    assert.match(await page.getByTestId('upd-detail').innerText(), /^feed: invalid JSON/);
    assert.equal(await footer('Update').count(), 0, 'no offer, no Update button');
  });

  it('refuses a tampered package and installs nothing', async () => {
    feed.offer('0.4.0', { tampered: true });
    await footer('Check for updates').click();
    await waitPhase('available');
    await footer('Update').click();
    await waitPhase('error');
    assert.match(await dialog().innerText(), /Update signature is invalid, nothing was installed\./);
    assert.match(await page.getByTestId('upd-detail').innerText(), /^signature: the file does not match/);
    assert.match(await dialog().innerText(), /Tallowick 0\.4\.0 is available/);
    assert.equal(await footer('Update').isEnabled(), true, 'a retry stays possible');
    assert.equal(readFileSync(join(installDir, program), 'utf8'), 'old program');
  });

  it('downloads with progress, installs and restarts into the new version', async () => {
    feed.offer('0.4.0', { slow: true });
    await footer('Update').click();
    await waitPhase('downloading');
    const progress = page.getByTestId('upd-progress');
    await page.waitForFunction(() => /^[1-9]\d*% \(\d+\.\d \/ \d+\.\d MB\)$/.test(
      document.querySelector('[data-testid=upd-progress]')?.textContent ?? ''), null, { timeout: 15_000 });
    assert.match(await progress.innerText(), /% \(/);
    assert.equal(await footer('Close').isDisabled(), true, 'no closing while downloading');
    const marker = join(installDir, 'restarted.txt');
    for (let i = 0; i < 200 && !existsSync(marker); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(existsSync(marker), `the new program did not start: ${host.stderr()}`);
    assert.equal(readFileSync(marker, 'utf8'), 'new version started with: --port 0\n');
    assert.deepEqual(problems, []);
  });
});
