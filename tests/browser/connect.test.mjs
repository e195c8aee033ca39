// The front end in a real browser against the headless host, without a game: the served files,
// the host's token and framing rules, the theme on the first paint, the fresh frame's texts in
// both languages, the display settings kept across a reload, dialogs and keyboard, and the
// content-security policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, watchPage } from './browser.mjs';
import { startHost } from './host.mjs';

describe('front end served by tallowick-host', () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  async function open(init) {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    if (init) await page.addInitScript(init);
    await page.goto(host.page);
    await page.getByTestId('app').waitFor();
    return { page, problems };
  }

  it('serves the start page for the root and for unknown paths, and typed files', async () => {
    for (const path of ['/', '/players']) {
      const r = await fetch(host.url + path);
      assert.equal(r.status, 200);
      assert.match(r.headers.get('content-type') ?? '', /^text\/html/);
      assert.match(await r.text(), /<title>Tallowick<\/title>/);
    }
    for (const [path, type] of [
      ['/_app/version.json', /^application\/json/],
      ['/favicon.png', /^image\/png/],
      ['/fonts/fonts.css', /^text\/css/],
      ['/fonts/IBMPlexSans-latin.woff2', /^font\/woff2/],
      ['/fonts/JetBrainsMono-latin-ext.woff2', /^font\/woff2/]
    ]) {
      const r = await fetch(host.url + path);
      assert.equal(r.status, 200, path);
      assert.match(r.headers.get('content-type') ?? '', type, path);
    }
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
    // No cookie, ever: the browser would send it to every server on 127.0.0.1, whatever its port.
    assert.equal(page.headers.get('set-cookie'), null);
    const port = new URL(host.url).port;
    assert.equal((await call({ Cookie: `tallowick_token_${port}=${host.token}` })).status, 403);
  });

  it('paints the stored theme from the first frame, and only a known one', async () => {
    const colours = { gece: 'rgb(15, 20, 25)', tahta: 'rgb(247, 248, 250)' };
    for (const [stored, expected] of [['tahta', 'tahta'], ['gece', 'gece'], ['dark', 'gece'], [null, 'gece']]) {
      const page = await browser.context.newPage();
      await page.addInitScript((value) => {
        if (value === null) localStorage.removeItem('theme');
        else localStorage.setItem('theme', value);
        // The first animation frame runs before the first paint.
        requestAnimationFrame(() => {
          const root = document.documentElement;
          window.__firstPaint = { theme: root.dataset.theme, bg: getComputedStyle(root).backgroundColor };
        });
      }, stored);
      await page.goto(host.page);
      await page.waitForFunction(() => window.__firstPaint);
      const first = await page.evaluate(() => window.__firstPaint);
      assert.deepEqual(first, { theme: expected, bg: colours[expected] }, `stored ${stored}`);
      await page.close();
    }
  });

  it('shows the fresh frame in English, switches to Turkish, and keeps language and theme across a reload', async () => {
    const { page, problems } = await open();
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    assert.equal(await page.title(), 'Tallowick');
    assert.equal((await page.locator('h1').textContent())?.trim(), 'Tallowick');
    const pill = page.getByTestId('conn-pill');
    assert.match(await pill.innerText(), /Not connected\s+Game not found/);
    assert.equal((await page.getByTestId('write-guard').innerText()).trim(), 'Read only');
    await page.getByRole('heading', { name: 'Not connected to the game' }).waitFor();
    for (const name of ['Players', 'Analysis', 'Growth', 'Journal'])
      assert.equal(await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name }).count(), 1, name);
    assert.equal(await page.getByRole('button', { name: 'Connect', exact: true }).count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Connect to game' }).count(), 1);

    await page.getByRole('button', { name: 'TR' }).click();
    await page.getByRole('heading', { name: 'Oyuna bağlı değil' }).waitFor();
    assert.match(await pill.innerText(), /Bağlı değil\s+Oyun bulunamadı/);
    assert.equal(await page.locator('html').getAttribute('lang'), 'tr');
    await page.getByRole('button', { name: 'Tahta' }).click();
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'tahta');
    await page.getByRole('button', { name: 'Sıkı' }).click();

    await page.reload();
    await page.getByRole('heading', { name: 'Oyuna bağlı değil' }).waitFor();
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'tahta');
    assert.equal(await page.getByRole('button', { name: 'Sıkı' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--row-h')), '26px');
    // Turkish text draws with the extended-Latin face.
    const fonts = await page.evaluate(() =>
      performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.endsWith('.woff2'))
    );
    assert.ok(fonts.some((n) => n.endsWith('/fonts/IBMPlexSans-latin-ext.woff2')), fonts.join(', '));

    await page.getByRole('button', { name: 'EN' }).click();
    await page.getByRole('button', { name: 'Night' }).click();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens dialogs from the header and the rail; Escape, the close button and the overlay close them', async () => {
    const { page, problems } = await open();
    await page.getByRole('button', { name: 'Images' }).click();
    const images = page.getByRole('dialog', { name: 'Images' });
    await images.waitFor();
    assert.equal(await images.getAttribute('aria-modal'), 'true');
    // Either the image settings or why they cannot be read (a missing command names itself).
    await page.waitForFunction(() => {
      const d = document.querySelector('[role=dialog]');
      return d && (d.querySelector('[role=alert]') || d.querySelector('input[type=checkbox]'));
    });
    await page.keyboard.press('Escape');
    await images.waitFor({ state: 'detached' });

    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    const journal = page.getByRole('dialog', { name: 'Journal' });
    await journal.waitFor();
    // A drag that starts in the panel and ends on the overlay does not close it.
    const box = await journal.boundingBox();
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    assert.equal(await journal.count(), 1);
    await page.mouse.click(5, 5);
    await journal.waitFor({ state: 'detached' });

    await page.getByRole('banner').getByRole('button', { name: 'Journal' }).click();
    await page.getByRole('dialog', { name: 'Journal' }).getByRole('button', { name: 'Close' }).first().click();
    await journal.waitFor({ state: 'detached' });

    // The rail switches pages; the Journal entry is never marked.
    await page.getByRole('button', { name: 'Analysis' }).click();
    assert.equal(await page.getByRole('button', { name: 'Analysis' }).getAttribute('aria-current'), 'page');
    await page.getByRole('button', { name: 'Players' }).click();
    await page.getByRole('heading', { name: 'Not connected to the game' }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('carries a policy that allows the app’s two inline scripts and refuses any other', async () => {
    const html = await (await fetch(host.url + '/')).text();
    const meta = /<meta http-equiv="content-security-policy" content="([^"]+)"/.exec(html);
    assert.ok(meta, 'no policy meta tag');
    assert.equal(meta[1].match(/'sha256-[A-Za-z0-9+/=]{44}'/g)?.length, 2, meta[1]);
    assert.match(meta[1], /default-src 'none'/);
    assert.match(meta[1], /img-src 'self'/);
    assert.match(meta[1], /object-src 'none'/);
    const header = (await fetch(host.url + '/')).headers.get('content-security-policy') ?? '';
    assert.match(header, /frame-ancestors 'none'/);
    assert.doesNotMatch(header, /script-src[^;]*'unsafe-inline'/);
    for (const hash of meta[1].match(/'sha256-[^']+'/g)) assert.ok(header.includes(hash), hash);

    // The theme script ran: the first frame, before the interface exists, has the stored theme.
    const { page, problems } = await open(() => {
      localStorage.setItem('theme', 'tahta');
      requestAnimationFrame(() => (window.__firstTheme = document.documentElement.dataset.theme));
    });
    assert.equal(await page.evaluate(() => window.__firstTheme), 'tahta');
    assert.deepEqual(problems, []); // the start script ran: the app is up, nothing refused
    const injected = await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true';
      document.body.append(s);
      return window.__injected === true;
    });
    assert.equal(injected, false);
    await page.close();
  });

  it('refuses command calls without the run’s token; the page keeps it across a reload', async () => {
    assert.match(host.token, /^[0-9a-f]{32,}$/);
    const call = (headers) =>
      fetch(`${host.url}/__invoke/attributes`, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: '{}' });
    assert.equal((await call({})).status, 403);
    assert.equal((await call({ 'X-Tallowick-Token': '0'.repeat(32) })).status, 403);
    assert.equal((await call({ 'X-Tallowick-Token': host.token })).status, 200);
    // The page opened at the printed address calls with it, also after a reload that has
    // dropped the token from the address.
    const { page, problems } = await open();
    assert.doesNotMatch(page.url(), /token=/);
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url().includes('/__invoke/')),
      page.reload()
    ]);
    assert.notEqual(answer.status(), 403);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
