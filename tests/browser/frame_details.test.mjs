// Small things of the frame, the player panel and the dialogs, against the headless host and the
// game simulator: the rail's labels drawn beside the rail without taking the pointer from the next
// entry, the club line of the panel head without a logo, the ring of the first Tab in a dialog,
// the notes of the write, contract and undo dialogs on when players are read again, and the
// interface's own tips in place of the toolkit's tooltips. One game at a time: run in a PID
// namespace of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callFromPage, columnControls, holdCalls, openSession } from './browser.mjs';

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// What would open the toolkit's own tooltip under `root`: `title` attributes and SVG `<title>`s.
// In the desktop window such a tooltip lies over the next control, takes its first click and can
// outlive its element.
const nativeTips = (root) => root.evaluate((r) => [...r.querySelectorAll('[title], svg title')].map((el) => el.outerHTML.slice(0, 120)));

describe('details of the frame, the panel and the dialogs', () => {
  let page;
  let problems;
  let session;

  before(async () => {
    session = await openSession({ players: 300, connect: true });
    ({ page, problems } = session);
  });

  after(() => session?.close());

  const call = (cmd, args) => callFromPage(page, cmd, args);

  // Opens the panel of a player with a club and a name no other player's name contains.
  async function openClubPlayer() {
    const rows = (await call('search', { q: { sort_by: 'name', limit: 300 } })).rows;
    const fullName = (r) => `${r.first_name} ${r.last_name}`.toLowerCase();
    const row = rows.find(
      (r) => r.club && r.first_name && r.last_name && rows.filter((o) => fullName(o).includes(fullName(r))).length === 1
    );
    assert.ok(row, 'a player with a club and a unique name');
    await page.getByTestId('filter-text').fill(`${row.first_name} ${row.last_name}`);
    await page.getByTestId('filter-total').filter({ hasText: /^1 / }).waitFor();
    await page.locator('[role=row][aria-rowindex="1"] .nm b').click();
    const panel = page.getByTestId('player-panel');
    await panel.getByTestId('panel-summary').waitFor();
    return { row, panel };
  }

  it('draws each rail label beside the rail, never taking the pointer, and the next entry takes the click', async () => {
    const rail = page.getByRole('navigation', { name: 'Pages' });
    const entries = rail.getByRole('button');
    const railTip = (label) => page.getByRole('tooltip').filter({ hasText: new RegExp(`^${label}$`) });
    const labels = ['Players', 'Analysis', 'Growth', 'Journal'];
    // The accessible label stays; no native tooltip, which the desktop window draws over the next entry.
    assert.deepEqual(
      await entries.evaluateAll((els) => els.map((e) => [e.getAttribute('aria-label'), e.hasAttribute('title')])),
      labels.map((l) => [l, false])
    );
    const railBox = await rail.boundingBox();
    const boxes = await Promise.all(labels.map((_, i) => entries.nth(i).boundingBox()));
    for (const [i, label] of labels.entries()) {
      // A press hides an entry's tooltip until the pointer leaves it: come in from the page.
      await page.mouse.move(700, 500);
      await entries.nth(i).hover();
      const tip = railTip(label);
      await tip.waitFor();
      const box = await tip.boundingBox();
      assert.ok(box.x >= railBox.x + railBox.width, `${label}: the tip starts beside the rail`);
      boxes.forEach((other, j) => assert.ok(j === i || !overlaps(box, other), `${label}: the tip is over entry ${labels[j]}`));
      assert.equal(await tip.evaluate((t) => getComputedStyle(t).pointerEvents), 'none');
      if (i === labels.length - 1) break;
      // The click on the next entry lands there at the first try.
      await entries.nth(i + 1).click({ timeout: 5_000 });
      if (labels[i + 1] === 'Journal') {
        await page.getByRole('dialog', { name: 'Journal' }).waitFor();
        await page.keyboard.press('Escape');
      } else {
        assert.equal(await entries.nth(i + 1).getAttribute('aria-current'), 'page');
      }
    }
    await entries.first().click();
    assert.equal(await entries.first().getAttribute('aria-current'), 'page');
  });

  it('leaves no gap before the club name when the club has no logo', async () => {
    const { row, panel } = await openClubPlayer();
    const club = panel.locator('.pclub');
    assert.equal((await club.innerText()).trim(), row.club);
    const [lineLeft, textLeft, nameLeft] = await club.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents([...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()));
      const nameLine = el.parentElement.querySelector('.pname');
      return [el.getBoundingClientRect().left, range.getBoundingClientRect().left, nameLine.getBoundingClientRect().left];
    });
    assert.ok(textLeft - lineLeft < 1, `the club name starts ${textLeft - lineLeft} px into its line`);
    assert.ok(Math.abs(textLeft - nameLeft) < 1, 'the club name lines up with the player name');
  });

  it('draws a ring around the close button on the first Tab of a dialog opened with the mouse', async () => {
    await page.getByRole('button', { name: 'Bulk edit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Bulk edit' });
    await dialog.waitFor();
    // The dialog moves this focus itself. The desktop window's engine shows such a focus as the
    // pointer's after a click, with no ring; Chromium does the same when the Tab is not a
    // trusted key press.
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })));
    const ring = await page.evaluate(() => {
      const el = document.activeElement;
      const look = getComputedStyle(el);
      return { label: el.getAttribute('aria-label'), style: look.outlineStyle, width: parseFloat(look.outlineWidth) };
    });
    assert.equal(ring.label, 'Close');
    assert.ok(ring.style !== 'none' && ring.width >= 1, `ring ${JSON.stringify(ring)}`);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('says when players are read again in the write, contract and undo dialogs', async () => {
    const { panel } = await openClubPlayer();
    const text = async (dialog) => (await dialog.innerText()).replace(/\s+/g, ' ');

    const wage = panel.getByTestId('contract-wage');
    await wage.waitFor({ timeout: 30_000 });
    await wage.fill(String(Number((await wage.inputValue()).replace(/\D/g, '')) + 1000));
    await wage.press('Enter');
    await panel.getByTestId('contract-apply').click();
    const contractConfirm = page.getByRole('dialog', { name: 'Confirm contract changes' });
    await contractConfirm.waitFor({ timeout: 30_000 });
    assert.match(await text(contractConfirm), /The written players and the shown player's contract are read again from the game after the write\./);
    assert.deepEqual(await nativeTips(contractConfirm), []);
    await contractConfirm.getByRole('button', { name: 'Cancel' }).click();
    await panel.getByRole('region', { name: 'Contract' }).getByRole('button', { name: /^Revert player/ }).click();

    const pace = panel.locator('input[data-attr=pace]');
    const before = Number(await pace.inputValue());
    await pace.fill(String(before === 20 ? 19 : before + 1));
    await pace.press('Enter');
    await page.getByTestId('apply').click();
    const confirm = page.getByRole('dialog', { name: 'Confirm write' });
    await confirm.waitFor({ timeout: 30_000 });
    const writeNote = /Written players are read again from the game after the write\./;
    assert.match(await text(confirm), writeNote);
    assert.deepEqual(await nativeTips(confirm), []);
    await confirm.getByTestId('confirm-write').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    assert.match(await text(result), writeNote);
    assert.deepEqual(await nativeTips(result), []);

    await result.getByTestId('undo-apply').click();
    const undo = page.getByRole('dialog', { name: 'Undo', exact: true });
    await undo.waitFor();
    assert.deepEqual(await nativeTips(undo), []);
    await undo.getByRole('button', { name: 'Confirm and undo' }).click();
    const undone = page.getByRole('dialog', { name: 'Undo result' });
    await undone.waitFor({ timeout: 30_000 });
    assert.match(await undone.getByTestId('undo-figures').innerText(), /Restored: 1\s/);
    assert.match(await text(undone), /Players of restored, conflicting and failed entries are read again from the game after the undo\./);
    assert.deepEqual(await nativeTips(undone), []);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });

  // Closes what dialog is open (one that refuses while its work runs is asked again).
  async function closeDialogs() {
    for (let i = 0; i < 50 && (await page.getByRole('dialog').count()) > 0; i++) {
      await page.keyboard.press('Escape');
      await page.waitForTimeout(100);
    }
    assert.equal(await page.getByRole('dialog').count(), 0, 'no dialog left open');
  }

  // Where the pointer rests between cases: the logo, which has no tip.
  const away = () => page.mouse.move(20, 20);

  // The tip shown now: its text, its box and whether it takes the pointer; null when none shows.
  const shownTip = () =>
    page.evaluate(() => {
      const t = [...document.querySelectorAll('[role=tooltip]')].find((el) => !el.hidden && el.getClientRects().length > 0);
      if (!t) return null;
      const r = t.getBoundingClientRect();
      return { text: t.textContent, box: { x: r.x, y: r.y, width: r.width, height: r.height }, pointer: getComputedStyle(t).pointerEvents };
    });

  async function waitTip(text) {
    const want = (t) => (text instanceof RegExp ? text.test(t) : t === text);
    for (let i = 0; i < 100; i++) {
      const tip = await shownTip();
      if (tip && want(tip.text)) return tip;
      await page.waitForTimeout(50);
    }
    assert.fail(`no tip ${text} (shown: ${JSON.stringify(await shownTip())})`);
  }

  async function waitNoTip(why) {
    for (let i = 0; i < 40 && (await shownTip()); i++) await page.waitForTimeout(50);
    assert.equal(await shownTip(), null, why);
  }

  // Moves the pointer onto the middle of `target` (a disabled control takes no pointer: its
  // wrapper then has the hover) and waits for the tip `text`.
  async function hoverTip(target, text) {
    await target.evaluate((el) => el.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
    const box = await target.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
    return { tip: await waitTip(text), box };
  }

  // A click on the middle of a shown tip reaches what lies beneath it. The click is stopped
  // before the page handles it, so it changes nothing.
  async function clickThrough(tip) {
    const at = { x: tip.box.x + tip.box.width / 2, y: tip.box.y + tip.box.height / 2 };
    const beneath = await page.evaluate(({ x, y }) => {
      const el = document.elementFromPoint(x, y);
      window.tipClick = new Promise((resolve) =>
        addEventListener(
          'click',
          (e) => {
            e.preventDefault();
            e.stopImmediatePropagation();
            resolve(e.target === el);
          },
          { capture: true, once: true }
        )
      );
      return el.closest('[role=tooltip]') ? 'the tip' : el.tagName;
    }, at);
    assert.notEqual(beneath, 'the tip');
    await page.mouse.click(at.x, at.y);
    assert.equal(await page.evaluate(() => window.tipClick), true, 'the click lands on the element beneath the tip');
  }

  // The keyboard's focus on `target`, as a Tab brings it there.
  async function tabTo(target) {
    await target.focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.equal(await target.evaluate((el) => el === document.activeElement), true);
  }

  it('leaves no native tooltip on the Players page with both panels, in the More menu, or in the Journal, Bulk and Images dialogs', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    await closeDialogs();
    const { panel } = await openClubPlayer();
    await panel.getByTestId('contract-wage').waitFor({ timeout: 30_000 });
    assert.deepEqual(await nativeTips(page.locator('body')), [], 'the Players page');
    // Each dot of both position maps is named by the text of its tip.
    const dots = await page.locator('svg.pitch .dot').evaluateAll((els) => els.map((d) => [d.getAttribute('aria-label'), d.dataset.tip]));
    assert.equal(dots.length, 28);
    for (const [label, tip] of dots) assert.ok(label && label === tip, `dot labelled ${label}, tip ${tip}`);

    await page.setViewportSize({ width: 1024, height: 640 });
    await page.getByTestId('hdr-more').click();
    await page.getByTestId('hdr-menu').waitFor();
    assert.deepEqual(await nativeTips(page.locator('body')), [], 'the More menu');
    await page.getByTestId('hdr-more').click();
    await page.setViewportSize({ width: 1440, height: 900 });

    const opens = [
      ['Journal', () => page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click()],
      ['Bulk edit', () => page.getByRole('banner').getByRole('button', { name: 'Bulk edit' }).click()],
      ['Images', () => page.getByRole('banner').getByRole('button', { name: 'Images' }).click()]
    ];
    for (const [name, open] of opens) {
      await open();
      const dialog = page.getByRole('dialog', { name, exact: true });
      await dialog.waitFor();
      assert.deepEqual(await nativeTips(page.locator('body')), [], name);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
  });

  it('shows each tip beside its control on hover and on keyboard focus, and lets a click through', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    const { panel } = await openClubPlayer();
    const cases = [
      { what: 'the close button of the filter side', target: page.getByRole('button', { name: 'Close filters' }), text: 'Close filters', focus: true },
      { what: 'a column group', target: page.getByRole('button', { name: 'Technical', exact: true }), text: 'Show only this group (Shift: add to current columns)', focus: true, open: () => columnControls(page) },
      { what: 'a dot of the position filter', target: page.locator('[data-testid=pitch-filter] [data-code="ST"]'), text: 'Striker: Off', focus: true },
      { what: 'the close button of the player panel', target: panel.getByRole('button', { name: 'Close panel' }), text: 'Close panel', focus: true },
      { what: 'the connection pill', target: page.getByTestId('conn-pill'), text: /^Connected · DA27 27\.0\.1\+2494687 · Game date \d{4}-\d{2}-\d{2}$/, focus: false },
      { what: 'the disabled list button of the staging bar', target: page.getByTestId('staging-bar').locator('.tg'), text: 'Nothing staged · Edit a value in the grid or the panel to stage it.', focus: false }
    ];
    for (const c of cases) {
      await c.open?.();
      await away();
      await waitNoTip(`${c.what}: no tip before the hover`);
      const { tip, box } = await hoverTip(c.target, c.text);
      assert.equal(tip.pointer, 'none', c.what);
      assert.ok(!overlaps(tip.box, box), `${c.what}: the tip lies beside its control`);
      await clickThrough(tip);
      if (!c.focus) continue;
      await away();
      await waitNoTip(`${c.what}: the tip goes when the pointer leaves`);
      await tabTo(c.target);
      await waitTip(c.text);
      await c.target.evaluate((el) => el.blur());
      await waitNoTip(`${c.what}: the tip goes with the focus`);
    }

    // A press hides the tip until the pointer leaves.
    await away();
    await hoverTip(page.getByTestId('conn-pill'), /^Connected/);
    await page.mouse.down();
    await waitNoTip('a press hides the tip');
    await page.mouse.up();
    await page.waitForTimeout(600);
    assert.equal(await shownTip(), null, 'the tip stays hidden after the press');

    // The same tips in Turkish.
    const lang = (code) => page.locator('.hdr > .seg.mono').getByRole('button', { name: code }).click();
    await lang('TR');
    await away();
    await hoverTip(page.getByRole('button', { name: 'Filtreleri kapat' }), 'Filtreleri kapat');
    await away();
    await lang('EN');

    // A tip goes with its control: the filter side closed by the keyboard from its close button,
    // and by a click.
    const closeFilters = page.getByRole('button', { name: 'Close filters' });
    const openFilters = page.getByRole('button', { name: /^Filters › \d+$/ });
    await tabTo(closeFilters);
    await waitTip('Close filters');
    await page.keyboard.press('Enter');
    await closeFilters.waitFor({ state: 'detached' });
    await waitNoTip('the tip of a closed panel');
    assert.equal(await page.getByRole('tooltip', { includeHidden: true }).filter({ hasText: 'Close filters' }).count(), 0);
    await openFilters.click();
    await away();
    await hoverTip(closeFilters, 'Close filters');
    await closeFilters.click();
    await closeFilters.waitFor({ state: 'detached' });
    await waitNoTip('the tip of a panel closed by a click');
    await openFilters.click();
    await closeFilters.waitFor();
    assert.deepEqual(problems, []);
  });

  // A tip goes as its control is covered or leaves the screen, though the pointer does not move:
  // at 1024 in Turkish, the revert button's tip under a still pointer as the confirmation of
  // Apply opens over it, and a tip shown by the keyboard's focus as its control is scrolled out of
  // the panel.
  it('takes a tip away when a dialog covers its control or its control is scrolled out of sight', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    await closeDialogs();
    const lang = (code) => page.locator('.hdr > .seg.mono').getByRole('button', { name: code }).click();
    await lang('TR');
    try {
      const { panel } = await openClubPlayer();
      const pace = panel.locator('input[data-attr=pace]');
      const old = Number(await pace.inputValue());
      await pace.fill(String(old === 20 ? 19 : old + 1));
      await pace.press('Enter');
      const revert = pace.locator('xpath=following-sibling::button[contains(@class, "rv")]');
      await revert.waitFor();

      // The preview is held back, so the pointer rests on the revert button before the dialog opens.
      const preview = await holdCalls(page, 'preview_apply');
      try {
        await page.getByTestId('apply').click();
        await preview.asked;
        await away();
        await hoverTip(revert, 'Geri çevir');
        preview.release();
        const confirm = page.getByRole('dialog', { name: 'Yazmayı onayla' });
        await confirm.waitFor({ timeout: 30_000 });
        await waitNoTip('the tip of a control under the dialog');
        await page.waitForTimeout(1000);
        assert.equal(await shownTip(), null, 'the tip stays away while the pointer rests');
        await page.keyboard.press('Escape');
        await confirm.waitFor({ state: 'detached' });
      } finally {
        await preview.done();
      }

      // A tip shown by the keyboard's focus goes when its control is scrolled out of the panel.
      await tabTo(revert);
      await waitTip('Geri çevir');
      await revert.evaluate((el) => {
        let area = el.parentElement;
        while (area && !(area.scrollHeight > area.clientHeight && /auto|scroll/.test(getComputedStyle(area).overflowY))) area = area.parentElement;
        const top = el.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
        const height = el.getBoundingClientRect().height;
        // Past its bottom edge when the area scrolls that far, else above its top edge.
        area.scrollTop = top + height + area.clientHeight <= area.scrollHeight ? top + height + 1 : top - area.clientHeight - 1;
      });
      await waitNoTip('the tip of a control scrolled out of sight');
      await revert.click();
    } finally {
      await lang('EN');
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    assert.deepEqual(problems, []);
  });

  it("lets the first click reach the Journal's apply chevron under the session chevron's tip", async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    const journal = page.getByRole('dialog', { name: 'Journal' });
    const session = journal.locator('.jsession').first();
    const sessionChevron = session.locator('.jhead:not(.sub) .chev');
    const applyChevron = session.locator('.jhead.sub .chev').first();
    // The newest session opens expanded: collapse it, then expand it again from its tip.
    await sessionChevron.click();
    await applyChevron.waitFor({ state: 'detached' });
    await away();
    await hoverTip(sessionChevron, 'Expand');
    await sessionChevron.click();
    await waitNoTip('a press hides the tip');
    assert.equal(await applyChevron.getAttribute('aria-expanded'), 'true');
    await applyChevron.click();
    assert.equal(await applyChevron.getAttribute('aria-expanded'), 'false', 'the first click on the apply chevron lands');

    // With the session chevron's tip drawn over the apply chevron, the click still lands there.
    await away();
    const { tip } = await hoverTip(sessionChevron, 'Collapse');
    assert.ok(overlaps(tip.box, await applyChevron.boundingBox()), 'the tip lies over the apply chevron');
    const chevronBox = await applyChevron.boundingBox();
    await page.mouse.click(chevronBox.x + chevronBox.width / 2, chevronBox.y + chevronBox.height / 2);
    assert.equal(await applyChevron.getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('Escape');
    await journal.waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 1440, height: 900 });
    assert.deepEqual(problems, []);
  });
});
