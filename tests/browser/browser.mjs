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

// With `scrollBars`, the scroll bars show and take pointer drags, as in a window; headless
// Chromium otherwise hides them.
export async function launchBrowser({ scrollBars = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tallowick-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    ignoreDefaultArgs: scrollBars ? ['--hide-scrollbars'] : [],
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

// `invokeFromPage` for a command that must succeed: resolves with its answer, throws otherwise.
export async function callFromPage(page, cmd, args = {}) {
  const { status, value } = await invokeFromPage(page, cmd, args);
  if (status !== 200) throw new Error(`${cmd}: ${JSON.stringify(value)}`);
  return value;
}

// Closes a dialog by its Close button. A close pressed while the page is busy reading the written
// players again after a write or an undo happens when that read ends, so the dialog is waited for
// (the button pressed again every half second, up to about 30 s); throws when it stays. A close
// pressed before can land while a later press waits on the button, which then goes for good: that
// press is given up after a second, and the dialog looked for again.
export async function closeDialog(dialog) {
  for (const end = Date.now() + 30_000; Date.now() < end && (await dialog.count()) > 0; ) {
    await dialog.getByRole('button', { name: 'Close' }).last().click({ timeout: 1000 }).catch(() => {});
    await dialog.waitFor({ state: 'detached', timeout: 500 }).catch(() => {});
  }
  if ((await dialog.count()) > 0) throw new Error('the dialog did not close');
}

// Watches the frames of `page` from now on; `longestPageStall` waits 300 ms and answers the
// longest time in milliseconds that the page went without drawing a frame since (it draws none
// while its script thread is held).
export function watchPageFrames(page) {
  return page.evaluate(() => {
    const probe = (window.__frames = { longest: 0, last: performance.now() });
    const tick = () => {
      const now = performance.now();
      probe.longest = Math.max(probe.longest, now - probe.last);
      probe.last = now;
      probe.id = requestAnimationFrame(tick);
    };
    probe.id = requestAnimationFrame(tick);
  });
}

export function longestPageStall(page) {
  return page.evaluate(async () => {
    await new Promise((r) => setTimeout(r, 300));
    const probe = window.__frames;
    cancelAnimationFrame(probe.id);
    return Math.round(Math.max(probe.longest, performance.now() - probe.last));
  });
}

// Resolves with how long after the next click in `page` (with `cmd`, after the arrival of the next
// answer of that command) something matched `selector`, taken in the frame after it did:
// { after, from, to }, the last two on the page's clock. Call it before the click.
export function shownAfter(page, selector, cmd) {
  return page.evaluate(
    ([selector, cmd]) =>
      new Promise((resolve) => {
        let from = null;
        const start = () => (from ??= performance.now());
        if (cmd) {
          const fetch = window.fetch;
          window.fetch = async (...args) => {
            const answer = await fetch(...args);
            if (String(args[0]).endsWith('/__invoke/' + cmd)) start();
            return answer;
          };
        } else window.addEventListener('click', start, { capture: true, once: true });
        new MutationObserver((_, observer) => {
          if (from === null || !document.querySelector(selector)) return;
          observer.disconnect();
          requestAnimationFrame(() => {
            const to = performance.now();
            resolve({ after: to - from, from, to });
          });
        }).observe(document, { childList: true, subtree: true });
      }),
    [selector, cmd]
  );
}

// Resolves with the next call of command `cmd` from `page`, timed in the page from its start to
// its answer's arrival: { took, ticks }, `ticks` the timer ticks of a responsiveness probe the
// test installed as `window.__probe` (with a `ticks` count) meanwhile, else null. Call it before
// the click.
export function timeNextCall(page, cmd) {
  return page.evaluate(
    (cmd) =>
      new Promise((resolve) => {
        const fetch = window.fetch;
        const ticks = () => window.__probe?.ticks ?? null;
        window.fetch = async (...args) => {
          const [start, ticksBefore] = [performance.now(), ticks()];
          const answer = await fetch(...args);
          if (String(args[0]).endsWith('/__invoke/' + cmd))
            resolve({ took: performance.now() - start, ticks: ticksBefore === null ? null : ticks() - ticksBefore });
          return answer;
        };
      }),
    cmd
  );
}

// Puts `text` on the clipboard of `page` (its context needs the clipboard permissions).
export function copyText(page, text) {
  return page.evaluate((t) => navigator.clipboard.writeText(t), text);
}

// Pastes into the text field `field` as the user does, by Ctrl+V: `text` when given, else what
// the clipboard holds.
export async function pasteInto(field, text) {
  if (text !== undefined) await copyText(field.page(), text);
  await field.focus();
  await field.page().keyboard.press('Control+V');
}

// Holds back the page's calls of command `cmd` until `release()`: `asked` resolves once the first
// of them was made; `done()` lets them all through and stops holding.
export async function holdCalls(page, cmd) {
  let release;
  const gate = new Promise((r) => (release = r));
  let seen;
  const asked = new Promise((r) => (seen = r));
  const pattern = `**/__invoke/${cmd}`;
  const hold = async (route) => {
    seen();
    await gate;
    await route.continue();
  };
  await page.route(pattern, hold);
  return {
    asked,
    release,
    done: async () => {
      release();
      await page.unroute(pattern, hold);
    }
  };
}

// A session for a test file: a demo profile, the simulator with `players` players (a world of its
// own with `seed`), the host and a browser page on it (empty local storage; `init`, a function,
// runs in the page before its scripts); with `connect`, the Connect button is pressed and it
// resolves once the first grid row shows. `close` stops everything in reverse order.
export async function openSession({ players = 300, seed, connect = true, init, scrollBars = false } = {}) {
  const { makeProfile, startGame } = await import('./game.mjs');
  const { startHost } = await import('./host.mjs');
  const s = { profile: makeProfile() };
  s.close = async () => {
    await s.browser?.close();
    await s.host?.stop();
    await s.game?.stop();
    s.profile.remove();
  };
  try {
    s.game = await startGame({ players, seed, saves: s.profile.games });
    s.host = await startHost({ env: { USERPROFILE: s.profile.profile } });
    s.browser = await launchBrowser({ scrollBars });
    s.page = await s.browser.context.newPage();
    s.problems = watchPage(s.page);
    await s.page.addInitScript(() => localStorage.clear());
    if (init) await s.page.addInitScript(init);
    await s.page.goto(s.host.page);
    if (connect) {
      await s.page.getByRole('button', { name: 'Connect', exact: true }).click();
      await s.page.locator('[role=row][aria-rowindex]').first().waitFor({ timeout: 60_000 });
    }
    return s;
  } catch (e) {
    await s.close();
    throw e;
  }
}

// Where the Players tool bar's column controls can be clicked: in the bar, or, where the bar
// cannot hold them whole, in their menu, which is opened.
export async function columnControls(page) {
  const more = page.getByTestId('columns-more');
  if ((await more.count()) === 0) return page.getByTestId('column-tools');
  if ((await more.getAttribute('aria-expanded')) !== 'true') await more.click();
  return page.getByTestId('columns-menu');
}
