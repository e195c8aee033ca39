// The page in a real browser against the headless host: the embedded front end loads, Connect
// reaches the native `connect` command and its answer or rejection is shown; calls need the run's
// token and the pages may not be framed.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startHost } from './host.mjs';

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

describe('front end served by tallowick-host', () => {
  let host;
  let context;
  let profile;

  before(async () => {
    host = await startHost();
    profile = mkdtempSync(join(tmpdir(), 'tallowick-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: chromiumArgs
    });
  });

  after(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await host?.stop();
  });

  it('serves the start page for the root and for unknown paths, and typed files', async () => {
    for (const path of ['/', '/players']) {
      const r = await fetch(host.url + path);
      assert.equal(r.status, 200);
      assert.match(r.headers.get('content-type') ?? '', /^text\/html/);
      assert.match(await r.text(), /<title>Tallowick<\/title>/);
    }
    const version = await fetch(host.url + '/_app/version.json');
    assert.match(version.headers.get('content-type') ?? '', /^application\/json/);
    assert.ok('version' in (await version.json()));
  });

  it('answers calls only with the run token, and forbids framing the pages', async () => {
    const call = (headers) =>
      fetch(host.url + '/__invoke/no_such', { method: 'POST', body: '{}', headers });
    assert.equal((await call({})).status, 403);
    assert.equal((await call({ 'X-Tallowick-Token': '0'.repeat(host.token.length) })).status, 403);
    const allowed = await call({ 'X-Tallowick-Token': host.token });
    assert.equal(allowed.status, 400);
    assert.equal(await allowed.json(), 'Command no_such not found');

    const page = await fetch(host.page);
    assert.equal(page.headers.get('x-frame-options'), 'DENY');
    assert.match(page.headers.get('content-security-policy') ?? '', /frame-ancestors 'none'/);
    assert.match(page.headers.get('set-cookie') ?? '', /HttpOnly; SameSite=Strict/);
    assert.equal((await fetch(host.url + '/')).headers.get('set-cookie'), null);
  });

  it('applies a stored theme before the interface loads, and only a known one', async () => {
    for (const [stored, expected] of [['tahta', 'tahta'], ['gece', 'gece'], ['dark', 'gece'], [null, 'gece']]) {
      const page = await context.newPage();
      await page.addInitScript((value) => {
        if (value === null) localStorage.removeItem('theme');
        else localStorage.setItem('theme', value);
      }, stored);
      await page.goto(host.page);
      assert.equal(await page.locator('html').getAttribute('data-theme'), expected, `stored ${stored}`);
      await page.close();
    }
  });

  it('shows the product name and the answer or rejection of Connect', async () => {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(host.page);
    assert.equal(await page.title(), 'Tallowick');
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'gece');
    assert.equal((await page.locator('h1').textContent())?.trim(), 'Tallowick');

    await page.getByRole('button', { name: 'Connect' }).click();
    const outcome = page.getByTestId('outcome');
    await outcome.waitFor({ state: 'visible', timeout: 60_000 });
    const text = (await outcome.textContent())?.trim() ?? '';
    assert.ok(text.length > 0, 'the outcome is empty');
    // Without a running game the command rejects with a text; with one it answers an object.
    const kind = (await outcome.getAttribute('class')) ?? '';
    if (kind.includes('answer')) assert.equal(typeof JSON.parse(text), 'object');
    else assert.doesNotMatch(text, /^(undefined|\[object Object\]|".*")$/s, 'rejection not unwrapped');
    await page.getByRole('button', { name: 'Connect' }).waitFor({ state: 'visible' });
    assert.deepEqual(errors, []);
  });
});
