// browser.mjs — one headless Chromium (Debian's, or $CHROMIUM) with a throw-away profile.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'tallowick-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1440, height: 900 }
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    }
  };
}

// Collects page errors and policy refusals of a page.
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(`error: ${e.message}`));
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(`csp: ${m.text()}`);
  });
  return problems;
}

// Calls a command from inside `page` the way the page does (with the run's token from session
// storage); resolves with {status, value}.
export function invokeFromPage(page, cmd, args = {}) {
  return page.evaluate(
    async ([cmd, args]) => {
      const token = sessionStorage.getItem('tallowick-token');
      const r = await fetch('/__invoke/' + cmd, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(token ? { 'X-Tallowick-Token': token } : {}) },
        body: JSON.stringify(args)
      });
      return { status: r.status, value: await r.json() };
    },
    [cmd, args]
  );
}
