// The Journal dialog after one bulk apply of 5,000 edits (the most a bulk plan takes), in a real
// browser against the headless host and the simulator: the first rows show after the click while
// the page keeps answering, only the rows near the view are in the page, scrolling reaches the
// first and the last row, End and Home and the browser's own smooth scrolls (keys, wheel) go their
// whole way, as does a drag of the scroll bar, and Tab walks the rows' controls in order with the
// list following the focus. One game at a time: run in a PID namespace of its own.
//
// The test waits for the first rows, the undo's confirmation and its result to show, however long
// the host and the page take (a loaded machine takes seconds): how soon they show is a figure of
// bench_journal_dialog.mjs, not a check here. What is checked is that the page answers throughout:
// it never goes `freezeMs` without a timer tick or a frame. That catches a freeze; a page held
// while the host undoes the whole apply (some 0.4 s on 8 cores, the bench's `undo` call) is caught
// apart, by the ticks counted while the call runs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callFromPage, closeDialog, longestPageStall, openSession, shownAfter, timeNextCall, watchPageFrames } from './browser.mjs';

const bulkEdits = 5000;

const freezeMs = 3000;

// Installed in the page: the longest gap between timer ticks (how long the page did not answer)
// and the ticks so far.
function watchResponsiveness() {
  const probe = { longest: 0, ticks: 0 };
  window.__probe = probe;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    probe.longest = Math.max(probe.longest, now - last);
    probe.ticks++;
    last = now;
    setTimeout(tick, 20);
  };
  setTimeout(tick, 20);
}

// Asserts that the page of `page` never went `freezeMs` without a timer tick so far, `what` saying
// what it was doing.
async function assertAnswering(page, what) {
  const longest = await page.evaluate(() => window.__probe.longest);
  assert.ok(longest < freezeMs, `the page did not answer for ${Math.round(longest)} ms ${what}`);
}

// A player's name as the undo dialogs write it.
const nameOf = (e) => [e.first_name, e.last_name].filter(Boolean).join(' ');

// Scrolls `list` to its end until its height, which settles as its lines are measured, stays put.
function scrollToEnd(list) {
  return list.evaluate(async (el) => {
    for (let i = 0, last = -1; i < 10 && el.scrollTop !== last; i++) {
      last = el.scrollTop;
      el.scrollTop = el.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }
  });
}

// Whether the line `line` of an undo dialog's list shows whole in the list's view.
const inUndoList = (line) =>
  line.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const view = el.closest('[data-testid=undo-list]').getBoundingClientRect();
    return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
  });

describe('the Journal dialog after a 5,000-edit bulk apply', () => {
  let session;
  let page;
  let entries; // the bulk apply's journal rows, in the order the dialog lists them
  let bulkApply;
  let smallApply; // the apply of one edit written after it
  let last; // the list's last row, of that apply

  before(async () => {
    session = await openSession({ players: 300, scrollBars: true });
    page = session.page;
    const names = await callFromPage(page, 'attributes');
    const { rows } = await callFromPage(page, 'search', { q: { sort_by: 'name', limit: 300 } });
    const edits = [];
    for (const p of rows) {
      for (const [at, attr] of names.entries()) {
        if (edits.length === bulkEdits) break;
        const shown = p.attrs[at];
        if (typeof shown === 'number') edits.push({ first_name: p.first_name, last_name: p.last_name, birth: p.birth, attr, display: shown < 20 ? shown + 1 : shown - 1 });
      }
    }
    assert.equal(edits.length, bulkEdits);
    const applied = await callFromPage(page, 'apply_edits', { edits, confirmed: true });
    assert.ok(applied.applied.length > bulkEdits * 0.9, `${applied.applied.length} of ${bulkEdits} applied`);
    // One more apply after it: the list's last rows.
    const [first] = edits;
    const small = await callFromPage(page, 'apply_edits', { edits: [{ ...first, display: first.display < 20 ? first.display + 1 : first.display - 1 }], confirmed: true });
    const journal = await callFromPage(page, 'journal_list', { sessionId: null });
    entries = journal.filter((e) => e.apply_id === applied.apply_id);
    smallApply = small.apply_id;
    last = journal.filter((e) => e.apply_id === small.apply_id).at(-1);
    bulkApply = applied.apply_id;
    assert.ok(entries.length > bulkEdits, `${entries.length} journal rows`);
    await page.evaluate(watchResponsiveness);
  });

  after(() => session?.close());

  it('shows its first rows while the page keeps answering, and scrolls to the first and the last row', async () => {
    const journal = page.getByRole('dialog', { name: 'Journal' });
    const list = journal.getByTestId('journal-list');
    const row = (e) => journal.locator(`[data-entry="${e.id}"]`);
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    await row(entries[0]).waitFor();
    await assertAnswering(page, 'before the first rows showed');

    // Only the rows near the view are in the page.
    const drawn = await journal.locator('[data-entry]').count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} of ${entries.length} rows in the page`);

    // Scrolled to the end the last row shows, scrolled back the first one does.
    const inView = (e) =>
      row(e).evaluate((el) => {
        const box = el.getBoundingClientRect();
        const view = el.closest('[data-testid=journal-list]').getBoundingClientRect();
        return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
      });
    const scrollTo = async (end) => {
      // The list's height settles as rows are measured: scroll until it stays put.
      for (let i = 0; i < 10; i++) {
        const moved = await list.evaluate(async (el, end) => {
          const before = el.scrollTop;
          el.scrollTop = end ? el.scrollHeight : 0;
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return el.scrollTop !== before;
        }, end);
        if (!moved) break;
      }
    };
    await scrollTo(true);
    assert.equal(await inView(last), true, 'the last row shows at the end');
    assert.match(await row(last).innerText(), new RegExp(`#${last.id}\\b`));
    await scrollTo(false);
    assert.equal(await inView(entries[0]), true, 'the first row shows at the top');
    // End, from a click into the list, reaches the last row though the rows drawn on the way
    // turn out taller than counted (the window's test of it: tests/window/journal_end.js).
    await row(entries[0]).locator('.num').click();
    await page.keyboard.press('End');
    for (let i = 0, top = -1; i < 20; i++) {
      const now = await list.evaluate(async (el) => (await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))), el.scrollTop));
      if (now === top) break;
      top = now;
    }
    const shown = await list.evaluate((el) => {
      const view = el.getBoundingClientRect();
      const whole = [...el.querySelectorAll('[data-entry]')].filter((r) => r.getBoundingClientRect().top >= view.top - 1 && r.getBoundingClientRect().bottom <= view.bottom + 1);
      return { first: Number(whole[0]?.dataset.entry), last: Number(whole.at(-1)?.dataset.entry), top: el.scrollTop, max: el.scrollHeight - el.clientHeight };
    });
    assert.equal(shown.last, last.id, `End shows the last row #${last.id}: #${shown.first}–#${shown.last} in view at ${shown.top} px of ${shown.max}`);
    await scrollTo(false);
    await assertAnswering(page, 'by the end of the scrolling');
    assert.deepEqual(session.problems, []);
  });

  it('lets the keys, the wheel and the scroll bar scroll the list their whole way: Home from the end shows the first line', async () => {
    const journal = page.getByRole('dialog', { name: 'Journal' });
    const list = journal.getByTestId('journal-list');
    // Follows the list frame by frame until its offset has stood still for ten frames: each frame's
    // offset, and whether a line showed at the top of the view as the frame was drawn (looked at in
    // the task after the frame, once the frame's scroll event was handled).
    const follow = () =>
      list.evaluate(async (el) => {
        const frames = [];
        for (let still = 0; frames.length < 300 && still < 10; ) {
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
          const view = el.getBoundingClientRect();
          const drawn = !!document.elementFromPoint(view.left + 40, view.top + 2)?.closest('[data-line]');
          still = frames.at(-1)?.top === el.scrollTop ? still + 1 : 0;
          frames.push({ top: el.scrollTop, drawn });
        }
        return frames;
      });
    const blank = (frames) => frames.filter((f) => !f.drawn).length;
    // Whether the element is whole in the list's view.
    const whole = (el) =>
      el.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const view = el.closest('[data-testid=journal-list]').getBoundingClientRect();
        return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
      });
    await journal.locator('[data-entry] .num').first().click();

    // One Home from the end, with the browser's smooth scroll: the session's and the apply's
    // headers with their undo buttons show, no view stays blank for more than a frame or two.
    await page.keyboard.press('End');
    await follow();
    await page.keyboard.press('Home');
    const home = await follow();
    const path = home.map((f) => `${Math.round(f.top)}${f.drawn ? '' : ' (blank)'}`).join(', ');
    assert.equal(home.at(-1).top, 0, `Home rests at the top: ${path}`);
    for (const button of ['Undo session', 'Undo this apply']) assert.equal(await whole(journal.getByRole('button', { name: button }).first()), true, `${button} in view after Home`);
    assert.ok(blank(home) <= 2, `${blank(home)} blank frames on the way: ${path}`);

    // From some 2,000 rows down, each way runs its course: never moved back, as far as it goes.
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await follow();
    const page_ = await list.evaluate((el) => el.clientHeight);
    const ways = [
      ['PageUp', -page_ / 2],
      ['PageDown', page_ / 2],
      ['Shift+Space', -page_ / 2],
      ['Space', page_ / 2],
      ['ArrowUp', -20],
      ['ArrowDown', 20],
      ['wheel up', -300],
      ['wheel down', 300],
      ['scroll bar up', -300],
      ['scroll bar down', 300]
    ];
    for (const [way, least] of ways) {
      const from = await list.evaluate((el) => el.scrollTop);
      const during = [];
      if (way.startsWith('wheel')) {
        await list.hover();
        await page.mouse.wheel(0, Math.sign(least) * 600);
      } else if (way.startsWith('scroll bar')) {
        // The thumb taken at its middle and moved in steps, a pause after each, as a hand does.
        const bar = await list.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const track = el.clientHeight;
          const thumb = Math.max(20, (track * el.clientHeight) / el.scrollHeight);
          return { x: box.right - (el.offsetWidth - el.clientWidth) / 2, y: box.top + (el.scrollTop / (el.scrollHeight - el.clientHeight)) * (track - thumb) + thumb / 2 };
        });
        await page.mouse.move(bar.x, bar.y);
        await page.mouse.down();
        for (let i = 1; i <= 5; i++) {
          await page.mouse.move(bar.x, bar.y + Math.sign(least) * 4 * i);
          await page.waitForTimeout(100);
          during.push(await list.evaluate((el) => el.scrollTop));
        }
        await page.mouse.up();
      } else await page.keyboard.press(way);
      const frames = await follow();
      const tops = [from, ...during, ...frames.map((f) => f.top)];
      const back = tops.findIndex((top, i) => i > 0 && Math.sign(top - tops[i - 1]) === -Math.sign(least));
      assert.equal(back, -1, `${way} moved back: ${tops.map(Math.round).join(', ')}`);
      assert.ok((tops.at(-1) - from) / least >= 1, `${way} went ${Math.round(tops.at(-1) - from)} px: ${tops.map(Math.round).join(', ')}`);
      assert.ok(blank(frames) <= 2, `${way}: ${blank(frames)} blank frames`);
    }
    await page.keyboard.press('Home');
    await follow();
    assert.deepEqual(session.problems, []);
  });

  it('moves Tab through the rows in order, the list following the focus and drawing the next rows', async () => {
    const journal = page.getByRole('dialog', { name: 'Journal' });
    const list = journal.getByTestId('journal-list');
    const firstDrawn = await journal.locator('[data-entry]').evaluateAll((l) => l.map((e) => Number(e.dataset.entry)));
    // From the session's chevron: its Undo session, the apply's chevron and Undo this apply, then
    // each row's Undo in the list's order.
    await journal.locator('.jhead:not(.sub) .chev').first().focus();
    const steps = firstDrawn.length + 20;
    const walked = [];
    for (let i = 0; i < steps + 3; i++) {
      await page.keyboard.press('Tab');
      const at = await page.evaluate(() => {
        const el = document.activeElement;
        const list = el.closest('[data-testid=journal-list]');
        if (!list) return { outside: el.outerHTML.slice(0, 80) };
        const box = el.getBoundingClientRect();
        const view = list.getBoundingClientRect();
        return { entry: Number(el.closest('[data-entry]')?.dataset.entry ?? 0), text: el.textContent, shown: box.top >= view.top - 1 && box.bottom <= view.bottom + 1 };
      });
      assert.equal(at.outside, undefined, `Tab ${i + 1} left the list: ${at.outside}`);
      assert.equal(at.shown, true, `Tab ${i + 1}: the focused control is out of view`);
      walked.push(at.entry || at.text);
    }
    assert.deepEqual(walked.slice(0, 3), ['Undo session', '▾', 'Undo this apply']);
    assert.deepEqual(walked.slice(3), entries.slice(0, steps).map((e) => e.id));
    assert.ok(!firstDrawn.includes(walked.at(-1)), 'the last row reached was drawn on the way');
    assert.ok(await list.evaluate((el) => el.scrollTop > 0));

    // The focused row's Undo, cancelled: the list is back where it was, the row in view.
    await page.keyboard.press('Enter');
    const confirm = page.getByRole('dialog', { name: 'Undo', exact: true });
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    const reached = journal.locator(`[data-entry="${walked.at(-1)}"]`);
    await reached.waitFor();
    assert.ok(await reached.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const view = el.closest('[data-testid=journal-list]').getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    }), 'the row whose undo was cancelled is in view again');
    await assertAnswering(page, 'by the end of the Tab walk');
    assert.deepEqual(session.problems, []);
  });

  it("keeps the user's place down the list through a row's Undo, cancelled or confirmed", async () => {
    const journal = page.getByRole('dialog', { name: 'Journal' });
    const list = journal.getByTestId('journal-list');
    const confirm = page.getByRole('dialog', { name: 'Undo', exact: true });
    const result = page.getByRole('dialog', { name: 'Undo result' });
    // The rows whole in the list's view, and those seen at all, by number.
    const rowsInView = () =>
      list.evaluate((el) => {
        const view = el.getBoundingClientRect();
        const whole = [];
        const seen = [];
        for (const row of el.querySelectorAll('[data-entry]')) {
          const box = row.getBoundingClientRect();
          if (box.bottom > view.top + 1 && box.top < view.bottom - 1) seen.push(Number(row.dataset.entry));
          if (box.top >= view.top - 1 && box.bottom <= view.bottom + 1) whole.push(Number(row.dataset.entry));
        }
        return { whole, seen, scrollTop: el.scrollTop };
      });
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The place after the dialog came back: every row whole in view before is in view again, the
    // pressed one whole.
    const assertPlaceKept = async (before, pressed, how) => {
      await journal.locator('[data-entry]').first().waitFor();
      await settle();
      await settle();
      const after = await rowsInView();
      const where = (v) => `#${v.whole[0]}–#${v.whole.at(-1)} at ${Math.round(v.scrollTop)} px`;
      assert.ok(after.whole.includes(pressed), `${how}: the pressed row #${pressed} is not whole in view: ${where(before)} before, ${where(after)} after`);
      const lost = before.whole.filter((id) => !after.seen.includes(id));
      assert.deepEqual(lost, [], `${how}: rows in view before are not after: ${where(before)} before, ${where(after)} after`);
    };

    // From a fresh opening, the wheel takes the list down notch by notch past the 1,200th row, as
    // a user scrolls: every row on the way is drawn and measured.
    await page.keyboard.press('Escape');
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    await journal.locator(`[data-entry="${entries[0].id}"]`).waitFor();
    await list.hover();
    const target = entries[1200].id;
    for (let i = 0; i < 200 && !((await rowsInView()).whole[0] >= target); i++) {
      await page.mouse.wheel(0, 600);
      await settle();
    }
    // A row a few rows down from the first whole one: its Undo pressed and cancelled.
    const before = await rowsInView();
    assert.ok(before.whole[0] >= target && before.whole.length > 5, `row #${target} reached (${before.whole[0]}–${before.whole.at(-1)})`);
    const pressable = async (ids) => {
      for (const id of ids) if (await journal.locator(`[data-entry="${id}"] button:not([disabled])`).count()) return id;
      return null;
    };
    const pressed = await pressable(before.whole.slice(3));
    assert.notEqual(pressed, null, 'a row in view can be undone');
    await journal.locator(`[data-entry="${pressed}"]`).getByRole('button', { name: 'Undo' }).click();
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await assertPlaceKept(before, pressed, 'Cancel');

    // Some 400 rows further down, another row's Undo, confirmed, and back through the result's
    // Journal.
    await list.hover();
    const further = before.whole.at(-1) + 400;
    for (let i = 0; i < 100 && !((await rowsInView()).whole[0] >= further); i++) {
      await page.mouse.wheel(0, 600);
      await settle();
    }
    const again = await rowsInView();
    assert.ok(again.whole[0] >= further && again.whole.length > 5, `scrolled on to #${again.whole[0]}`);
    const second = await pressable(again.whole.filter((id) => id !== pressed).reverse().slice(2));
    assert.notEqual(second, null, 'another row in view can be undone');
    await journal.locator(`[data-entry="${second}"]`).getByRole('button', { name: 'Undo' }).click();
    await confirm.getByRole('button', { name: 'Confirm and undo' }).click();
    await result.getByTestId('undo-figures').waitFor();
    // Once the undone players are read again (the journal is loaded again before).
    await result.getByRole('status').waitFor({ state: 'detached' });
    await result.getByRole('button', { name: 'Journal', exact: true }).click();
    await assertPlaceKept(again, second, 'Confirm and Journal');
    assert.match(await journal.locator(`[data-entry="${second}"]`).innerText(), /Undone/);
    assert.deepEqual(session.problems, []);
  });

  it('undoes the whole bulk apply through a confirmation and a result that show while the page keeps answering', async () => {
    const journal = page.getByRole('dialog', { name: 'Journal' });
    const confirm = page.getByRole('dialog', { name: 'Undo', exact: true });
    const result = page.getByRole('dialog', { name: 'Undo result' });
    // The wheel takes the focused row far out of the drawn ones: the focus stays in the dialog.
    const list = journal.getByTestId('journal-list');
    await journal.locator('[data-entry] button:not([disabled])').first().focus();
    await list.hover();
    await page.mouse.wheel(0, 30_000);
    await page.waitForFunction(() => document.querySelector('[data-testid=journal-list]').scrollTop > 20_000);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.evaluate(() => document.activeElement.closest('[role=dialog]') ? 'the dialog' : document.activeElement.tagName), 'the dialog');

    // From the top of a fresh opening, where the bulk apply's header is.
    await page.keyboard.press('Escape');
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    await page.evaluate(() => (window.__probe.longest = 0));
    await watchPageFrames(page);

    // Each wait is awaited with the click that ends it, so that none is left pending when a step
    // fails (it would settle after the test has ended).
    await Promise.all([
      shownAfter(page, '[data-testid=undo-list] [data-entry]'),
      journal.locator(`[data-apply="${bulkApply}"]`).getByRole('button', { name: 'Undo this apply' }).click()
    ]);
    await assertAnswering(page, 'before the confirmation showed');
    // The count of entries to undo: all of the apply's but those undone one by one before.
    const applied = (await callFromPage(page, 'journal_list', { sessionId: null })).filter((e) => e.apply_id === bulkApply && e.status === 'applied');
    assert.match(await confirm.innerText(), new RegExp(`\\(${applied.length}\\)`), 'the count of entries to undo');
    const rows = confirm.getByTestId('undo-list');
    const drawn = await rows.locator('[data-entry]').count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} of ${entries.length} entries in the page`);

    // The last entry shows at the end of its list, with its name, field and reverse value.
    const lastEntry = entries.at(-1);
    await scrollToEnd(rows);
    const lastRow = rows.locator(`[data-entry="${lastEntry.id}"]`);
    assert.match(await lastRow.innerText(), new RegExp(`^${nameOf(lastEntry)} · .+ \\d+ → \\d+`));
    assert.equal(await inUndoList(lastRow), true, 'the last entry is in view at the end');
    // Tab from the list reaches the footer's buttons.
    await rows.focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');

    // The timer ticks while the `undo` call runs: none when the page is held for it.
    const [, undoing] = await Promise.all([
      shownAfter(page, '[role=dialog] [data-testid=undo-figures]', 'undo'),
      timeNextCall(page, 'undo'),
      confirm.getByRole('button', { name: 'Confirm and undo' }).click()
    ]);
    assert.ok(undoing.ticks > 0, `the page did not answer while the undo ran (${Math.round(undoing.took)} ms)`);
    // Restored but the value the small apply wrote over again and its group: conflicts, listed
    // first, then the groups; the last group shows at the end of the list.
    const [restored, conflicts, failed] = (await result.getByTestId('undo-figures').innerText()).match(/\d+/g).map(Number);
    assert.ok(restored > entries.length * 0.9 && conflicts > 0 && failed === 0, `restored ${restored}, conflicts ${conflicts}, failed ${failed}`);
    const outcomes = result.getByTestId('undo-list');
    const line = (n) => outcomes.locator(`[data-line="${n}"]`);
    assert.match(await line(0).innerText(), new RegExp(`^${nameOf(entries[0])} · .+ — Conflicts: .+`));
    const total = Number(await line(0).getAttribute('aria-setsize'));
    const lines = await outcomes.locator('[data-line]').count();
    assert.ok(total > 1 && lines < total, `${lines} of ${total} outcome lines in the page`);
    await scrollToEnd(outcomes);
    assert.match(await line(total - 1).innerText(), /^Group status \(\d+\): (Restored|Conflicts) — .+ · /);
    assert.equal(await inUndoList(line(total - 1)), true, 'the last outcome is in view at the end');
    await closeDialog(result);
    const stall = await longestPageStall(page);
    const longest = await page.evaluate(() => window.__probe.longest);
    assert.ok(longest < freezeMs && stall < freezeMs, `the page did not answer for ${Math.round(longest)} ms (no frame for ${stall} ms)`);
    assert.deepEqual(session.problems, []);
  });

  it('moves Tab past rows that cannot be undone to the next control, scrolling to it', async () => {
    // A fresh page knows no game session: no row can be undone, no Undo button takes the focus.
    await page.reload();
    const journal = page.getByRole('dialog', { name: 'Journal' });
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    await journal.locator(`[data-entry="${entries[0].id}"]`).waitFor();
    const chevron = (apply) => journal.locator(`[data-apply="${apply}"] .chev`);
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const box = el.getBoundingClientRect();
        const view = el.closest('[data-testid=journal-list]')?.getBoundingClientRect();
        return { apply: el.closest('[data-apply]')?.dataset.apply ?? null, chevron: el.classList.contains('chev'), shown: !!view && box.top >= view.top - 1 && box.bottom <= view.bottom + 1 };
      });
    await chevron(bulkApply).focus();
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { apply: smallApply, chevron: true, shown: true });
    await page.keyboard.press('Shift+Tab');
    assert.deepEqual(await focused(), { apply: bulkApply, chevron: true, shown: true });
    assert.deepEqual(session.problems, []);
  });
});
