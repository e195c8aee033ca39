// bench_grid.mjs — how fast the Players page's virtual grid answers over a simulated game of
// 200,000 players: build/fm.exe and build/tallowick-host started here, the page in headless
// Chromium. Prints figures beside their targets and asserts nothing (not a test: it is not
// picked up by `node --test`).
//
//   cd tests/browser && unshare --pid --fork --mount-proc node bench_grid.mjs
//
// Options (environment): BENCH_PLAYERS (default 200000), BENCH_ROUNDS (repeats of each timed
// action, default 5), BENCH_WALK_ROWS (rows the heap traversal covers from the top, default the
// whole result; a full traversal draws some 2,200 windows and takes minutes on a busy machine),
// BENCH_TRACE (a file: a Chromium performance trace of the fast scroll is written there, and the
// renderer main thread's time during it is summed up by kind of work), TALLOWICK_BUILD_DIR
// (default <repo>/build), CHROMIUM.
//
// Figures, all taken inside the page with performance.now():
// - connect answer → first rows: from the moment the `connect` answer's body arrived to the
//   animation frame after the first grid rows entered the DOM (the connect flow reads the status,
//   the game date and the grid at offset 0 in between); once per connect, the first connect and
//   rescans;
// - scroll frames: requestAnimationFrame timestamps over three seconds of fast scrolling (the
//   scroll position moved by a fixed step every frame), with p50/p95/max of the frame gaps and the
//   share of frames whose first visible row was not yet drawn;
// - End: from the End key (grid cursor, no cursor yet or at the top) to the frame after the last
//   row is drawn;
// - typing: from the last key typed into the search box (a player's name, one key every 40 ms) to
//   the frame after the grid shows that filter's total and rows (the 250 ms pause included);
// - heap: the JS heap (after a forced garbage collection) before and after a traversal of the
//   whole result from top to bottom, one window step at a time, and the DOM node count;
// - nodes per row: the nodes (elements, texts, comments) of a drawn row, the mean over the rows;
// - rows in the DOM: the largest number of grid rows ever present, watched by a MutationObserver
//   for the whole run, beside the window's 120.
// The machine load (1-minute load average) is printed at the start and the end: the figures are
// only as quiet as the machine.
import { writeFileSync } from 'node:fs';
import { loadavg, cpus } from 'node:os';
import { launchBrowser, invokeFromPage } from './browser.mjs';
import { makeProfile, startGame } from './game.mjs';
import { startHost } from './host.mjs';

const playerCount = Number(process.env.BENCH_PLAYERS ?? 200_000);
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);
const walkRows = Number(process.env.BENCH_WALK_ROWS ?? Infinity);
const traceFile = process.env.BENCH_TRACE ?? '';
const windowRows = 120;
const scrollMs = 3000;
const scrollRowsPerFrame = 16;

const targets = {
  firstRows: 150,
  frameP95: 16.7,
  end: 100,
  typing: 350
};

// Installed in the page before its scripts run: the connect answer's arrival, a row watcher and
// the waits the measures use. Everything lives under window.__bench.
function instrument() {
  const bench = {
    connectAnswerAt: null,
    calls: [], // {cmd, start, end} of the command calls since the connect answer
    maxRows: 0,
    searches: 0,
    waiters: []
  };
  window.__bench = bench;
  const originalFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    if (url.endsWith('/__invoke/search')) bench.searches++;
    const start = performance.now();
    const response = await originalFetch(input, init);
    const command = url.split('/__invoke/')[1];
    if (command && bench.connectAnswerAt !== null && bench.calls.length < 20) {
      const body = await response.text();
      bench.calls.push({ cmd: decodeURIComponent(command), start, end: performance.now() });
      return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
    }
    if (!url.endsWith('/__invoke/connect')) return response;
    const body = await response.text();
    bench.connectAnswerAt = performance.now();
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
  const rowSelector = '#viewport [role=row][aria-rowindex]';
  // Resolves with the time of the animation frame after `holds()` first became true.
  bench.when = (holds) =>
    new Promise((resolve) => {
      const settle = () => requestAnimationFrame(() => resolve(performance.now()));
      if (holds()) settle();
      else bench.waiters.push({ holds, settle });
    });
  // Whether the tool bar's count shows `n` matches.
  bench.counted = (n) =>
    document.querySelector('[data-testid=grid-count]')?.textContent?.startsWith(`${n.toLocaleString()} /`) ?? false;
  bench.row = (index) => document.querySelector(`#viewport [role=row][aria-rowindex="${index}"]`);
  const check = () => {
    const n = document.querySelectorAll(rowSelector).length;
    if (n > bench.maxRows) bench.maxRows = n;
    if (bench.waiters.length === 0) return;
    const left = [];
    for (const w of bench.waiters) (w.holds() ? w.settle : () => left.push(w))();
    bench.waiters = left;
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true, characterData: true });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor((s.length - 1) / 2)];
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const ms = (v) => `${v.toFixed(1)} ms`;
const mib = (bytes) => `${(bytes / 1048576).toFixed(2)} MiB`;
const verdict = (value, target) => (value <= target ? 'meets' : 'MISSES');
const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');

// Chromium's tracing through the page's CDP session: `start` before and `stop` after the measured
// part; `stop` resolves with the trace events.
async function startTrace(cdp) {
  await cdp.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: {
      includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'v8.execute']
    }
  });
}
async function stopTrace(cdp) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle: stream });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

// The renderer main thread's time during the trace by kind of work (each event counts its own
// time, without the events of a kind nested in it: layout forced by a script counts as layout),
// and the longest tasks. Times are the thread's CPU time where the trace has it (on a shared
// machine the wall time also holds the time the thread waited for a core), else wall time.
function traceSummary(events) {
  // The page's renderer: the renderer main thread that ran the most tasks (a browser may hold
  // other, idle renderers).
  const tasksOf = new Map();
  for (const e of events) if (e.name === 'RunTask') tasksOf.set(`${e.pid}:${e.tid}`, (tasksOf.get(`${e.pid}:${e.tid}`) ?? 0) + 1);
  const main = events
    .filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
    .sort((a, b) => (tasksOf.get(`${b.pid}:${b.tid}`) ?? 0) - (tasksOf.get(`${a.pid}:${a.tid}`) ?? 0))[0];
  if (!main) return 'no renderer main thread in the trace';
  const kinds = {
    scripting: ['FunctionCall', 'EvaluateScript', 'TimerFire', 'EventDispatch', 'FireAnimationFrame', 'RunMicrotasks', 'v8.callFunction'],
    style: ['UpdateLayoutTree'],
    layout: ['Layout'],
    'pre-paint and paint': ['PrePaint', 'Paint'],
    'layerize and commit': ['Layerize', 'Commit'],
    gc: ['MinorGC', 'MajorGC', 'V8.GC_SCAVENGER', 'BlinkGC.AtomicPhase']
  };
  const kindOf = new Map(Object.entries(kinds).flatMap(([k, names]) => names.map((n) => [n, k])));
  const own = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && typeof e.dur === 'number')
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const cpu = own.some((e) => typeof e.tdur === 'number');
  const time = (e) => (cpu ? (e.tdur ?? 0) : e.dur);
  const sums = {};
  const tasks = [];
  let taskEnd = -1;
  const open = []; // the enclosing events of a kind: {end, kind}
  for (const e of own) {
    if (e.name === 'RunTask' && e.ts >= taskEnd) {
      tasks.push(e);
      taskEnd = e.ts + e.dur;
    }
    const kind = kindOf.get(e.name);
    if (!kind) continue;
    while (open.length && open[open.length - 1].end <= e.ts) open.pop();
    const outer = open[open.length - 1];
    if (outer) sums[outer.kind] -= time(e); // the outer event's own time excludes this one
    sums[kind] = (sums[kind] ?? 0) + time(e);
    open.push({ end: e.ts + e.dur, kind });
  }
  const busy = tasks.reduce((t, e) => t + e.dur, 0);
  const busyCpu = tasks.reduce((t, e) => t + time(e), 0);
  const span = tasks.length ? tasks[tasks.length - 1].ts + tasks[tasks.length - 1].dur - tasks[0].ts : 0;
  const frames = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.name === 'BeginMainFrame').length ||
    own.filter((e) => e.name === 'WebFrameWidgetImpl::BeginMainFrame').length;
  const ms1 = (us) => `${(us / 1000).toFixed(1)} ms`;
  const longest = [...tasks].sort((a, b) => b.dur - a.dur).slice(0, 5).map((t) => ms1(t.dur)).join(', ');
  return [
    `main thread busy ${ms1(busy)} of ${ms1(span)} in ${tasks.length} tasks (longest ${longest}); ` +
      `${cpu ? 'CPU' : 'wall'} time ${ms1(busyCpu)}, ${ms1(busyCpu / Math.max(1, frames))} for each of ${frames} main frames`,
    Object.entries(sums).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${ms1(v)}`).join(', ')
  ].join('\n   ');
}

function line(label, value, target) {
  const t = target === undefined ? '' : `   target ≤ ${target}   ${verdict(parseFloat(value), parseFloat(target))}`;
  console.log(`${label.padEnd(44)} ${value}${t}`);
}

async function main() {
  console.log(`bench_grid: ${playerCount.toLocaleString('en-US')} players, ${rounds} rounds, ${cpus().length} cores`);
  console.log(`load average at start (1, 5, 15 min): ${load()}`);
  const profile = makeProfile();
  const started = Date.now();
  const game = await startGame({ players: playerCount, saves: profile.games, timeoutMs: 600_000 });
  console.log(`simulator ready in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  const host = await startHost({ env: { USERPROFILE: profile.profile } });
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
    await page.addInitScript(() => localStorage.clear());
    await page.addInitScript(instrument);
    await page.goto(host.page);
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');

    // Connect answer → first rows, for the first connect and rescans.
    const firstRows = [];
    const firstSteps = [];
    const connectMs = [];
    for (let round = 0; round < Math.min(rounds, 3); round++) {
      await page.evaluate(() => {
        window.__bench.connectAnswerAt = null;
        window.__bench.calls = [];
      });
      const button = round === 0
        ? page.getByRole('button', { name: 'Connect', exact: true })
        : page.getByRole('button', { name: 'Rescan', exact: true }).first();
      const clicked = Date.now();
      await button.click();
      // The rows of the previous connect are gone while it runs (the page gives way to the empty state).
      await page.waitForFunction(() => window.__bench.connectAnswerAt !== null, null, { timeout: 600_000, polling: 50 });
      connectMs.push(Date.now() - clicked);
      const gap = await page.evaluate(async () => {
        const b = window.__bench;
        const shown = await b.when(() => b.row(1) !== null);
        const at = (t) => (t - b.connectAnswerAt).toFixed(0);
        const steps = b.calls
          .filter((c) => c.start >= b.connectAnswerAt && c.start <= shown)
          .map((c) => `${c.cmd} ${at(c.start)}–${at(c.end)}`);
        return { gap: shown - b.connectAnswerAt, steps: `${steps.join(', ')}, rows drawn ${at(shown)} ms` };
      });
      firstRows.push(gap.gap);
      firstSteps.push(gap.steps);
    }
    const total = await page.evaluate(() => Number(document.querySelector('#viewport')?.getAttribute('aria-rowcount')));
    console.log(`connect (click to answer, scan of the game): ${connectMs.map((v) => `${(v / 1000).toFixed(2)} s`).join(', ')}; ${total.toLocaleString('en-US')} rows`);
    line('connect answer → first rows (median)', ms(median(firstRows)), `${targets.firstRows} ms`);
    console.log(`   each: ${firstRows.map(ms).join(', ')}`);
    console.log(`   after the answer (ms): ${firstSteps[firstSteps.length - 1]}`);

    // Three seconds of fast scrolling from the top.
    await page.evaluate(() => (document.getElementById('viewport').scrollTop = 0));
    await page.evaluate(() => window.__bench.when(() => window.__bench.row(1) !== null));
    if (traceFile) await startTrace(cdp);
    const frames = await page.evaluate(
      ([duration, rowsPerFrame]) =>
        new Promise((resolve) => {
          const vp = document.getElementById('viewport');
          const rowH = Number(getComputedStyle(document.documentElement).getPropertyValue('--row-h').replace('px', '')) || 32;
          const stamps = [];
          let missing = 0;
          const searchesBefore = window.__bench.searches;
          const step = (t) => {
            stamps.push(t);
            const first = Math.floor(vp.scrollTop / rowH) + 1;
            if (stamps.length > 1 && window.__bench.row(first) === null) missing++;
            if (t - stamps[0] >= duration) {
              resolve({ stamps, missing, rowH, rows: Math.round(vp.scrollTop / rowH), searches: window.__bench.searches - searchesBefore });
              return;
            }
            vp.scrollTop += rowsPerFrame * rowH;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      [scrollMs, scrollRowsPerFrame]
    );
    if (traceFile) {
      const events = await stopTrace(cdp);
      writeFileSync(traceFile, JSON.stringify({ traceEvents: events }));
      console.log(`trace of the scroll written to ${traceFile}:\n   ${traceSummary(events)}`);
    }
    const gaps = frames.stamps.slice(1).map((t, i) => t - frames.stamps[i]);
    console.log(`scroll: ${scrollRowsPerFrame} rows (${scrollRowsPerFrame * frames.rowH} px) per frame for ${scrollMs / 1000} s: ${gaps.length} frames, ${frames.rows.toLocaleString('en-US')} rows passed, ${frames.searches} searches`);
    line('scroll frame p50', ms(quantile(gaps, 0.5)));
    line('scroll frame p95', ms(quantile(gaps, 0.95)), `${targets.frameP95} ms`);
    line('scroll frame max', ms(Math.max(...gaps)));
    line('frames with the first visible row missing', `${frames.missing} of ${gaps.length}`);

    // End key to the last row shown, from the top each time.
    const endTimes = [];
    for (let round = 0; round < rounds; round++) {
      await page.evaluate(async () => {
        document.getElementById('viewport').scrollTop = 0;
        await window.__bench.when(() => window.__bench.row(1) !== null);
        document.activeElement?.blur?.();
      });
      const wait = page.evaluate(async (last) => {
        const b = window.__bench;
        const pressed = await new Promise((resolve) =>
          window.addEventListener('keydown', (e) => e.key === 'End' && resolve(performance.now()), { capture: true, once: true })
        );
        return (await b.when(() => b.row(last) !== null)) - pressed;
      }, total);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      await page.keyboard.press('End');
      endTimes.push(await wait);
      await page.keyboard.press('Home');
    }
    line('End key → last row shown (median)', ms(median(endTimes)), `${targets.end} ms`);
    console.log(`   each: ${endTimes.map(ms).join(', ')}`);

    // Typing a player's name into the search box.
    const search = page.getByTestId('filter-text');
    const typing = [];
    const sample = await invokeFromPage(page, 'search', { q: { limit: rounds, offset: 1234, sort_by: 'ca', desc: true } });
    for (const row of sample.value.rows.slice(0, rounds)) {
      const text = row.last_name;
      const expected = (await invokeFromPage(page, 'search', { q: { text, limit: 1 } })).value.total;
      await search.fill('');
      await page.evaluate((n) => window.__bench.when(() => window.__bench.counted(n)), total);
      await search.focus();
      const wait = page.evaluate(async ([text, shownTotal]) => {
        const b = window.__bench;
        let last = 0;
        const box = document.querySelector('[data-testid=filter-text]');
        const onInput = () => (last = performance.now());
        box.addEventListener('input', onInput);
        const shown = await b.when(
          () =>
            box.value === text &&
            b.counted(shownTotal) &&
            b.row(1) !== null
        );
        box.removeEventListener('input', onInput);
        return shown - last;
      }, [text, expected]);
      await page.keyboard.type(text, { delay: 40 });
      typing.push({ text, rows: expected, ms: await wait });
    }
    line('typing → filtered rows shown (median)', ms(median(typing.map((t) => t.ms))), `${targets.typing} ms`);
    console.log(`   each: ${typing.map((t) => `"${t.text}" (${t.rows}) ${ms(t.ms)}`).join(', ')}`);
    await search.fill('');
    await page.evaluate((n) => window.__bench.when(() => window.__bench.counted(n)), total);

    // A full traversal, top to bottom, one window step (90 rows) at a time.
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      return { used: usedSize, nodes: metrics.find((m) => m.name === 'Nodes')?.value ?? NaN };
    };
    await page.evaluate(async () => {
      document.getElementById('viewport').scrollTop = 0;
      await window.__bench.when(() => window.__bench.row(1) !== null);
    });
    const before = await heap();
    const walkTo = Math.min(total, walkRows);
    const walk = await page.evaluate(async ([total, walkTo]) => {
      const b = window.__bench;
      const vp = document.getElementById('viewport');
      const rowH = Number(getComputedStyle(document.documentElement).getPropertyValue('--row-h').replace('px', '')) || 32;
      const searches = b.searches;
      const t0 = performance.now();
      let steps = 0;
      for (let first = 0; first < walkTo; first += 90) {
        vp.scrollTop = first * rowH;
        const shownFirst = Math.floor(vp.scrollTop / rowH) + 1;
        await b.when(() => b.row(shownFirst) !== null);
        steps++;
      }
      if (walkTo === total) {
        vp.scrollTop = vp.scrollHeight;
        await b.when(() => b.row(total) !== null);
      }
      return { ms: performance.now() - t0, steps, searches: b.searches - searches };
    }, [total, walkTo]);
    const afterWalk = await heap();
    console.log(`traversal of ${walkTo.toLocaleString('en-US')} rows: ${walk.steps} steps, ${walk.searches} searches in ${(walk.ms / 1000).toFixed(1)} s (${ms(walk.ms / walk.steps)} a step)`);
    line('JS heap before traversal', mib(before.used));
    line('JS heap after traversal', mib(afterWalk.used));
    line('JS heap growth', mib(afterWalk.used - before.used));
    line('DOM nodes before / after', `${before.nodes} / ${afterWalk.nodes}`);

    // Nodes of one drawn row (elements, texts and comments), the mean over the rows drawn now.
    const perRow = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('#viewport [role=row][aria-rowindex]')];
      let nodes = 0;
      for (const row of rows) {
        const walker = document.createTreeWalker(row, NodeFilter.SHOW_ALL);
        for (let n = walker.currentNode; n; n = walker.nextNode()) nodes++;
      }
      return rows.length ? nodes / rows.length : NaN;
    });
    line('DOM nodes per drawn row', perRow.toFixed(1));
    const maxRows = await page.evaluate(() => window.__bench.maxRows);
    line('most grid rows ever in the DOM', String(maxRows), String(windowRows));
  } finally {
    await browser.close();
    await host.stop();
    await game.stop();
    profile.remove();
  }
  console.log(`load average at end (1, 5, 15 min): ${load()}`);
}

main().catch((e) => {
  console.error(`bench_grid failed: ${e?.stack ?? e}`);
  process.exitCode = 1;
});
