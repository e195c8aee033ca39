// bench_journal_dialog.mjs — how fast the Journal dialog opens and scrolls over a long journal:
// build/fm.exe and build/tallowick-host started here, the page in headless Chromium, the journal
// filled by bulk applies of 5,000 edits each (the most a bulk plan takes) through `apply_edits`,
// all in one session, so that the dialog opens with every entry expanded. Prints figures beside
// their targets and asserts nothing (not a test: it is not picked up by `node --test`).
//
//   cd tests/browser && unshare --pid --fork --mount-proc node bench_journal_dialog.mjs
//
// Options (environment): BENCH_ROWS (journal sizes measured, in order, default "7000,50000"; each
// size is reached by more applies on top of the last), BENCH_PLAYERS (the simulated world, default
// 2500: an apply of 5,000 edits, two attributes of each player, writes some 7,400 rows with their
// CA rows), BENCH_ROUNDS (openings measured at each size, default 3), BENCH_PROFILE=1 (a CPU
// profile of the last opening at each size: the functions that took the most time of their own
// are printed), TALLOWICK_BUILD_DIR, CHROMIUM.
//
// Figures, all taken inside the page with performance.now():
// - click → first rows: from the click on the rail's Journal to the animation frame after the
//   first entry row entered the page;
// - answer → first rows: from the arrival of `journal_list`'s answer (its body read whole as text:
//   the start of its JSON parse) to that same frame; the parse of the answer is given on its own;
// - longest task while opening: the longest task (Long Tasks API, tasks of 50 ms and more) from the
//   answer's arrival to half a second after the first rows in which the page ran its script (the
//   parse, a timer callback or work after scheduler.yield: the page builds the list in those),
//   without the JSON parse of the answer (the task holding the parse is counted with the parse
//   taken out); beside it the longest of the browser's own tasks after the answer, which run no
//   script of the page (driven through the DevTools protocol, Chromium spends one on a large
//   answer of a POST once the page has read it, some 100 ms at 50,000 rows; a plain Chromium does
//   not), and the longest task between the click and the answer's arrival, while the page reads
//   the answer's body (its size is printed as the journal fills);
// - scrolling: three seconds of scrolling by 40 pixels a frame, then jumps to the end and back to
//   the top: the longest task, the frame gaps, the frames whose top line was not drawn, the time
//   from the jump to the last row shown;
// - lines in the page: the most journal lines ever in the page, against the rows in the journal;
// - undo (once, after the last size): "Undo this apply" on the newest apply, from the click to the
//   frame after its confirmation showed, and from the `undo` answer's arrival to the frame after
//   the result showed, each beside the same target as the answer → first rows of an opening (from
//   these points on the page has all it shows); the longest task of each, the entries and
//   outcomes in the page, and from the result's Close to the dialog gone (the close waits for the
//   read of the undone players); beside them the `undo` call itself, from its start to its
//   answer: how long the page would be held if the undo ran on its own thread (each apply's call
//   is timed the same way). The window tests' and browser tests' bounds on a page that stops
//   answering stay below it; these tests wait for the dialogs to show, however long they take,
//   and leave how soon they do to this bench.
// The machine load (1-minute load average) is printed at the start and the end.
import { cpus, loadavg } from 'node:os';
import { callFromPage, closeDialog, openSession, shownAfter, timeNextCall } from './browser.mjs';

const sizes = (process.env.BENCH_ROWS ?? '7000,50000').split(',').map(Number);
const playerCount = Number(process.env.BENCH_PLAYERS ?? 2500);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const bulkEdits = 5000;
const profile = process.env.BENCH_PROFILE === '1';
// The first lines of a dialog drawn within `firstLines` of the page having what it shows (the
// `journal_list` answer, the journal already read, the `undo` answer); no task over `longestTask`.
const targets = { firstLines: 300, longestTask: 100 };

// Installed in the page before its scripts run: the parses of large JSON texts (the first marks
// the arrival of `journal_list`'s answer), the long tasks and the lines drawn. Everything lives under
// window.__bench.
function instrument() {
  const bench = { answerAt: null, parses: [], timers: [], tasks: [], maxLines: 0, waiters: [] };
  window.__bench = bench;
  // When timer callbacks and yielded work start: the page's work after the answer runs in them
  // (and the microtasks after them), which tells its tasks from the browser's own.
  const setTimer = window.setTimeout;
  window.setTimeout = function (callback, delay, ...rest) {
    if (typeof callback !== 'function') return setTimer.call(this, callback, delay, ...rest);
    return setTimer.call(this, (...args) => (bench.timers.push(performance.now()), callback(...args)), delay, ...rest);
  };
  if (window.scheduler?.yield) {
    const yieldTask = window.scheduler.yield.bind(window.scheduler);
    window.scheduler.yield = () => yieldTask().then(() => void bench.timers.push(performance.now()));
  }
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const start = performance.now();
    const value = parse.call(this, text, reviver);
    if (typeof text !== 'string' || text.length <= 100_000) return value;
    // The answer has arrived, read whole as text, when the page starts parsing it.
    bench.answerAt ??= start;
    bench.parses.push({ start, end: performance.now() });
    return value;
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) bench.tasks.push({ start: e.startTime, end: e.startTime + e.duration });
  }).observe({ type: 'longtask' });
  bench.when = (holds) =>
    new Promise((resolve) => {
      const settle = () => requestAnimationFrame(() => resolve(performance.now()));
      if (holds()) settle();
      else bench.waiters.push({ holds, settle });
    });
  bench.list = () => document.querySelector('[data-testid=journal-list]');
  bench.row = (id) => document.querySelector(`[data-testid=journal-list] [data-entry="${id}"]`);
  // The longest task between `from` and `to`, each task without the large parses inside it:
  // `page` among those that ran the page's script (a parse or a timer callback in them), `other`
  // among the rest.
  bench.longest = (from, to) => {
    const longest = { page: 0, other: 0 };
    for (const t of bench.tasks) {
      if (t.end < from || t.start > to) continue;
      let own = t.end - t.start;
      let script = bench.timers.some((at) => at >= t.start && at <= t.end);
      for (const p of bench.parses) {
        const inside = Math.max(0, Math.min(p.end, t.end) - Math.max(p.start, t.start));
        own -= inside;
        script ||= inside > 0;
      }
      const kind = script ? 'page' : 'other';
      longest[kind] = Math.max(longest[kind], own);
    }
    return longest;
  };
  const check = () => {
    const n = document.querySelectorAll('[data-testid=journal-list] [data-line]').length;
    if (n > bench.maxLines) bench.maxLines = n;
    if (bench.waiters.length === 0) return;
    const left = [];
    for (const w of bench.waiters) (w.holds() ? w.settle : () => left.push(w))();
    bench.waiters = left;
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor((s.length - 1) / 2)];
};
const ms = (v) => `${v.toFixed(1)} ms`;
const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');
// A longest task: the Long Tasks API reports only tasks of 50 ms and more.
const task = (v) => (v > 0 ? ms(v) : 'none ≥ 50 ms');
function line(label, value, target) {
  const t = target === undefined ? '' : `   target ≤ ${target} ms   ${parseFloat(value) <= target || value.startsWith('none') ? 'meets' : 'MISSES'}`;
  console.log(`${label.padEnd(46)} ${value}${t}`);
}

// The edits of one bulk apply: one attribute of each player in turn, then a second one of each,
// and so on; each moved two steps from its shown value on even applies (so that most players' CA
// moves too) and back on odd ones.
function bulkOf(players, names, round) {
  const edits = [];
  for (let i = 0; edits.length < bulkEdits && i < players.length * names.length; i++) {
    const p = players[i % players.length];
    const at = (i % players.length + Math.floor(i / players.length)) % names.length;
    const shown = p.attrs[at];
    if (typeof shown !== 'number') continue;
    const moved = shown <= 18 ? shown + 2 : shown - 2;
    edits.push({ first_name: p.first_name, last_name: p.last_name, birth: p.birth, attr: names[at], display: round % 2 === 0 ? moved : shown });
  }
  return edits;
}

// The functions with the most time of their own in a CPU profile, each with its place.
function topFunctions(cpuProfile, count = 12) {
  const self = new Map();
  const byId = new Map(cpuProfile.nodes.map((n) => [n.id, n]));
  const gaps = cpuProfile.timeDeltas;
  cpuProfile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (gaps[i + 1] ?? 0) / 1000);
  });
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, count).map(([k, v]) => `${ms(v).padStart(9)}  ${k}`).join('\n   ');
}

async function measureOpenings(page, rows) {
  const openings = [];
  const cdp = profile ? await page.context().newCDPSession(page) : null;
  for (let round = 0; round < rounds; round++) {
    const profiled = cdp && round === rounds - 1;
    if (profiled) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    await page.evaluate(() => Object.assign(window.__bench, { answerAt: null, parses: [], timers: [], tasks: [] }));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    const wait = page.evaluate(async () => {
      const b = window.__bench;
      const clicked = await new Promise((resolve) => window.addEventListener('click', () => resolve(performance.now()), { capture: true, once: true }));
      const shown = await b.when(() => document.querySelector('[data-testid=journal-list] [data-entry]') !== null);
      await new Promise((r) => setTimeout(r, 500));
      const parse = b.parses.reduce((t, p) => t + p.end - p.start, 0);
      const reading = b.longest(clicked, b.answerAt - 1);
      const after = b.longest(b.answerAt, shown + 500);
      return { click: shown - clicked, answer: shown - b.answerAt, parse, body: Math.max(reading.page, reading.other), longest: after.page, other: after.other };
    });
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    openings.push(await wait);
    if (profiled) console.log(`CPU profile of the last opening, own time:\n   ${topFunctions((await cdp.send('Profiler.stop')).profile)}`);
    if (round < rounds - 1) await page.keyboard.press('Escape');
  }
  console.log(`\n${rows.toLocaleString('en-US')} journal rows, ${rounds} openings`);
  line('click → first rows (median)', ms(median(openings.map((o) => o.click))));
  line('journal_list answer → first rows (median)', ms(median(openings.map((o) => o.answer))), targets.firstLines);
  line('   of which the JSON parse (median)', ms(median(openings.map((o) => o.parse))));
  line('longest task from the answer on, parse aside', task(Math.max(...openings.map((o) => o.longest))), targets.longestTask);
  line('   the browser\'s own tasks after the answer', task(Math.max(...openings.map((o) => o.other))));
  line('longest task reading the answer (before it)', task(Math.max(...openings.map((o) => o.body))));
  console.log(`   each (click, answer → rows, parse, longest task): ${openings.map((o) => `${ms(o.click)}, ${ms(o.answer)}, ${ms(o.parse)}, ${task(o.longest)}`).join('; ')}`);
}

async function measureScrolling(page, lastId) {
  const s = await page.evaluate(async (lastId) => {
    const b = window.__bench;
    const list = b.list();
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    b.tasks = [];
    const start = performance.now();
    const stamps = [];
    let missing = 0;
    while (performance.now() - start < 3000) {
      list.scrollTop += 40;
      stamps.push(await frame());
      const top = list.getBoundingClientRect().top + 2;
      const hit = document.elementFromPoint(list.getBoundingClientRect().left + 40, top);
      if (!hit?.closest('[data-line]')) missing++;
    }
    const scrolled = list.scrollTop;
    const jumpAt = performance.now();
    let shownAt = null;
    for (let i = 0; i < 20 && shownAt === null; i++) {
      list.scrollTop = list.scrollHeight;
      await frame();
      const row = b.row(lastId);
      if (row && row.getBoundingClientRect().bottom <= list.getBoundingClientRect().bottom + 1) shownAt = performance.now();
    }
    list.scrollTop = 0;
    await frame();
    await new Promise((r) => setTimeout(r, 300));
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]).sort((x, y) => x - y);
    return {
      frames: gaps.length,
      p95: gaps[Math.min(gaps.length - 1, Math.ceil(0.95 * gaps.length) - 1)],
      max: gaps.at(-1),
      missing,
      scrolled,
      toEnd: shownAt === null ? null : shownAt - jumpAt,
      longest: Math.max(...Object.values(b.longest(start, performance.now()))),
      maxLines: b.maxLines
    };
  }, lastId);
  console.log(`scroll: 40 px a frame for 3 s (${s.frames} frames, ${Math.round(s.scrolled).toLocaleString('en-US')} px), then to the end and back`);
  line('longest task scrolling', task(s.longest), targets.longestTask);
  line('scroll frame gap p95 / max', `${ms(s.p95)} / ${ms(s.max)}`);
  line('frames with the top line not drawn', `${s.missing} of ${s.frames}`);
  line('jump to the end → last row shown', s.toEnd === null ? 'NOT REACHED' : ms(s.toEnd));
  line('most journal lines ever in the page', String(s.maxLines));
}

async function measureUndo(page) {
  // How soon `selector` showed (shownAfter), the longest task from then to half a second after,
  // and the outcome or entry lines in the page.
  const shown = async (selector, cmd) => {
    const { after, from } = await shownAfter(page, selector, cmd);
    return page.evaluate(
      async ([after, from]) => {
        await new Promise((r) => setTimeout(r, 500));
        const longest = window.__bench.longest(from, performance.now());
        return { after, longest: Math.max(longest.page, longest.other), drawn: document.querySelectorAll('[data-testid=undo-list] [data-line]').length };
      },
      [after, from]
    );
  };
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
  const header = page.locator('[data-apply]').last();
  await header.waitFor();
  await page.evaluate(() => (window.__bench.tasks = []));
  const confirmShown = shown('[role=dialog] [data-testid=undo-list] [data-entry]');
  await header.getByRole('button', { name: 'Undo this apply' }).click();
  const confirm = await confirmShown;
  const count = (await page.getByRole('dialog', { name: 'Undo', exact: true }).locator('p').first().innerText()).match(/\((\d+)\)/)?.[1];
  const resultShown = shown('[role=dialog] [data-testid=undo-figures]', 'undo');
  const undoCall = timeNextCall(page, 'undo');
  await page.getByRole('button', { name: 'Confirm and undo' }).click();
  const result = await resultShown;
  const dialog = page.getByRole('dialog', { name: 'Undo result' });
  const outcomes = await dialog.evaluate((el) => el.querySelector('[data-testid=undo-list] [data-line]')?.getAttribute('aria-setsize') ?? '0');
  const closeAt = Date.now();
  await closeDialog(dialog);
  console.log(`\nundo of the newest apply: ${count} entries, ${outcomes} outcome lines`);
  line('click → confirmation shown', ms(confirm.after), targets.firstLines);
  line('   longest task', task(confirm.longest), targets.longestTask);
  line('   entries in the page', `${confirm.drawn} of ${count}`);
  line('undo call → its answer', ms((await undoCall).took));
  line('undo answer → result shown', ms(result.after), targets.firstLines);
  line('   longest task', task(result.longest), targets.longestTask);
  line('   outcome lines in the page', `${result.drawn} of ${outcomes}`);
  line('result Close → dialog gone', ms(Date.now() - closeAt));
}

async function main() {
  console.log(`bench_journal_dialog: ${playerCount.toLocaleString('en-US')} players, sizes ${sizes.join(', ')}, ${rounds} rounds, ${cpus().length} cores`);
  console.log(`load average at start (1, 5, 15 min): ${load()}`);
  const session = await openSession({ players: playerCount, init: instrument });
  const { page } = session;
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  try {
    const names = await callFromPage(page, 'attributes');
    const players = [];
    for (let offset = 0; offset < playerCount; offset += 500) players.push(...(await callFromPage(page, 'search', { q: { sort_by: 'name', limit: 500, offset } })).rows);

    let applies = 0;
    let rows = 0;
    let lastId = 0;
    for (const size of sizes) {
      const started = Date.now();
      while (rows < size) {
        const called = Date.now();
        const answer = await callFromPage(page, 'apply_edits', { edits: bulkOf(players, names, applies), confirmed: true });
        const took = Date.now() - called;
        applies++;
        let bytes;
        ({ rows, lastId, bytes } = await page.evaluate(async () => {
          const token = sessionStorage.getItem('tallowick-token');
          const r = await fetch('/__invoke/journal_list', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Tallowick-Token': token }, body: '{"sessionId":null}' });
          const text = await r.text();
          const list = JSON.parse(text);
          return { rows: list.length, lastId: list.at(-1)?.id ?? 0, bytes: text.length };
        }));
        console.log(`apply ${applies}: ${answer.applied.length} rows written in ${(took / 1000).toFixed(1)} s, ${rows.toLocaleString('en-US')} journal rows, journal_list answer ${(bytes / 1048576).toFixed(1)} MiB`);
      }
      console.log(`journal filled in ${((Date.now() - started) / 1000).toFixed(1)} s`);
      await page.keyboard.press('Escape');
      await measureOpenings(page, rows);
      await measureScrolling(page, lastId);
      await page.keyboard.press('Escape');
    }
    await measureUndo(page);
  } finally {
    await session.close();
  }
  console.log(`\nload average at end (1, 5, 15 min): ${load()}`);
}

main().catch((e) => {
  console.error(`bench_journal_dialog failed: ${e?.stack ?? e}`);
  process.exitCode = 1;
});
