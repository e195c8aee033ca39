// The frame at the default window (1440×900) and the smallest one (1024×640), against the headless
// host and the game simulator: the header keeps every action whole or in its "More" menu in both
// languages while ready and while stale, shows the write guard's label, the build and the game
// date at 1440, the staging bar stays one 48-pixel line, and a dialog keeps the keyboard focus
// inside itself and gives it back to its opener. One game at a time: run in a PID namespace.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openSession } from './browser.mjs';

// Every action the header offers while ready (the connect button's label aside), per language.
const actions = {
  en: ['Journal', 'Saved filters', 'Export / Edit pack', 'Bulk edit', 'Night', 'Board', 'Images', 'v0.3.0', 'Compact', 'Comfortable', 'TR', 'EN'],
  tr: ['Günlük', 'Kayıtlı filtreler', 'Dışa aktar / Düzenleme paketi', 'Toplu düzenleme', 'Gece', 'Tahta', 'Görseller', 'v0.3.0', 'Sıkı', 'Rahat', 'TR', 'EN']
};
const versionTips = { en: 'Check for updates', tr: 'Güncellemeleri denetle' };
const connectLabels = { en: { ready: 'Rescan', stale: 'Connect to game' }, tr: { ready: 'Yeniden tara', stale: 'Oyuna bağlan' } };

describe('the frame at 1440 and 1024 pixels', () => {
  let session;
  let page;

  before(async () => {
    session = await openSession({ players: 300, connect: true });
    page = session.page;
    // One staged edit, so the staging bar shows its count, its list toggle and an enabled Apply.
    await page.locator('[role=row][aria-rowindex="1"] .nm b').click();
    const input = page.locator('[data-testid=player-panel] input[data-attr]').first();
    const value = Number(await input.inputValue());
    await input.fill(String(value === 20 ? 19 : value + 1));
    await input.press('Enter');
    await page.getByTestId('staged-count').filter({ hasText: '1' }).waitFor();
  });

  after(() => session?.close());

  // The header's buttons drawn in the bar and, with the menu open, in the menu: their labels,
  // those whose text is cut, and whether anything lies outside the bar.
  const headerState = () =>
    page.evaluate(async () => {
      const hdr = document.querySelector('.hdr');
      const drawn = (root) =>
        [...root.querySelectorAll('button')].filter((b) => !b.closest('.hmeasure') && b.getClientRects().length > 0);
      const cut = (buttons) => buttons.filter((b) => b.scrollWidth > b.clientWidth).map((b) => b.textContent.trim());
      const bar = drawn(hdr).filter((b) => !b.closest('.hmenu'));
      const right = hdr.getBoundingClientRect().right;
      const state = {
        labels: bar.map((b) => b.textContent.trim()),
        cut: cut(bar),
        outside: bar.filter((b) => b.getBoundingClientRect().right > right + 0.5).map((b) => b.textContent.trim()),
        overflow: hdr.scrollWidth - hdr.clientWidth,
        menu: []
      };
      const more = hdr.querySelector('[data-testid=hdr-more]');
      if (more) {
        more.click();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const menu = drawn(hdr.querySelector('[data-testid=hdr-menu]'));
        state.menu = menu.map((b) => b.textContent.trim());
        // Tips on the menu's button and choices, which would lie over the menu's next choice.
        state.menuTips = [...more.parentElement.querySelectorAll('[data-tip]')].map((el) => el.dataset.tip);
        state.cut.push(...cut(menu));
        more.click();
      }
      return state;
    });

  // Picks a language; the rail's and the switch's accessible names follow it.
  const setLang = async (lang) => {
    await page.locator('.hdr > .seg.mono').getByRole('button', { name: lang.toUpperCase() }).click();
    const names = lang === 'tr' ? ['Sayfalar', 'Dil'] : ['Pages', 'Language'];
    await page.getByRole('navigation', { name: names[0], exact: true }).waitFor();
    await page.getByRole('group', { name: names[1], exact: true }).getByRole('button', { name: 'EN' }).waitFor();
  };

  const checkHeader = async (lang, state) => {
    const s = await headerState();
    const where = `${lang}, ${state}`;
    assert.deepEqual(s.cut, [], `${where}: labels cut`);
    assert.deepEqual(s.outside, [], `${where}: buttons outside the bar`);
    assert.ok(s.overflow <= 0, `${where}: the bar overflows by ${s.overflow} px`);
    // Only the version choice has a tooltip that says more than its label.
    assert.deepEqual((s.menuTips ?? []).filter((t) => t !== versionTips[lang]), [], `${where}: tooltips in the menu`);
    const reachable = new Set([...s.labels, ...s.menu.map((l) => l.replace(/\s*▾$/, ''))]);
    for (const label of [...actions[lang], connectLabels[lang][state]]) assert.ok(reachable.has(label), `${where}: ${label} unreachable`);
    return s;
  };

  const stagingBar = () =>
    page.getByTestId('staging-bar').evaluate((bar) => {
      const tops = new Set([...bar.children].filter((c) => c.getClientRects().length).map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2)));
      return { height: bar.getBoundingClientRect().height, lines: tops.size };
    });

  // Six filter chips: age, CA, PA and three attribute filters.
  const sixChips = async () => {
    await page.getByLabel('Age Min', { exact: true }).fill('14');
    await page.getByLabel('CA Min', { exact: true }).fill('0');
    await page.getByLabel('PA Min', { exact: true }).fill('0');
    for (const [value, label] of [['pace', 'Pace'], ['stamina', 'Stamina'], ['strength', 'Strength']]) {
      await page.getByTestId('add-attr-filter').selectOption(value);
      await page.getByLabel(`${label} Min`, { exact: true }).fill('1');
    }
    await page.getByTestId('chip').nth(5).waitFor();
    assert.equal(await page.getByTestId('chip').count(), 6);
    await page.getByTestId('filter-total').filter({ hasText: /^[1-9]/ }).waitFor();
  };

  it('shows the write guard, the build and the game date at 1440, and a one-line staging bar', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    const guard = page.getByTestId('write-guard').locator('.gtext');
    assert.equal(await guard.isVisible(), true);
    assert.equal((await guard.innerText()).trim(), 'Write guard on');
    assert.match(await page.getByTestId('conn-pill').innerText(), /^Connected\s+DA27 27\.0\.1\+2494687 · Game date \d{4}-\d{2}-\d{2}$/);
    await checkHeader('en', 'ready');
    assert.deepEqual(await stagingBar(), { height: 48, lines: 1 });
  });

  it('keeps the grid rows in place as the player panel opens and closes at 1024 × 640, with no filter chip and with six', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    const panel = page.getByTestId('player-panel');
    const closePanel = async () => {
      if (!(await panel.count())) return;
      await panel.getByRole('button', { name: 'Close panel' }).click();
      await panel.waitFor({ state: 'detached' });
    };
    const firstRow = page.locator('[role=row][aria-rowindex="1"]');
    const rowTop = async () => (await firstRow.boundingBox()).y;
    const barHeight = () => page.locator('.tbar').evaluate((bar) => bar.getBoundingClientRect().height);
    await closePanel();
    await page.getByRole('button', { name: 'Close filters' }).waitFor();


    for (const [chips, add] of [[0, null], [6, sixChips]]) {
      if (add) await add();
      assert.equal(await page.getByTestId('chip').count(), chips);
      const tops = [await rowTop()];
      const bars = [await barHeight()];
      await firstRow.locator('.nm b').click();
      await panel.getByTestId('panel-summary').waitFor();
      tops.push(await rowTop());
      bars.push(await barHeight());
      await closePanel();
      tops.push(await rowTop());
      bars.push(await barHeight());
      assert.deepEqual(tops, [tops[0], tops[0], tops[0]], `${chips} chips: the first row's top before, with and after the panel`);
      assert.deepEqual(bars, [44, 44, 44], `${chips} chips: the tool bar's height`);
    }
    // The chips that do not fit scroll sideways in their strip, and a turn of the wheel over the
    // strip moves it along.
    const bar = page.getByTestId('chip-strip');
    const reach = () => bar.evaluate((b) => ({ left: b.scrollLeft, more: b.scrollWidth > b.clientWidth }));
    assert.deepEqual(await reach(), { left: 0, more: true });
    const barBox = await bar.boundingBox();
    await page.mouse.move(barBox.x + barBox.width / 2, barBox.y + barBox.height / 2);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => document.querySelector('[data-testid=chip-strip]').scrollLeft > 0, null, { timeout: 5000 });
    await bar.evaluate((b) => (b.scrollLeft = 0));
    await page.getByTestId('filter-clear').click();
    await page.getByTestId('chip').first().waitFor({ state: 'detached' });
  });

  it('keeps the column controls whole at the tool bar’s right end at 1024, 1280 and 1440, with no chip and six, the panel open and closed', async () => {
    const panel = page.getByTestId('player-panel');
    // Where the column controls sit, whether the bar or anything in it scrolls sideways, and which
    // of its parts show a scroll bar.
    const toolBar = () =>
      page.getByTestId('grid-tools').evaluate((bar) => {
        const tools = bar.querySelector('[data-testid=column-tools]');
        const b = bar.getBoundingClientRect();
        const t = tools.getBoundingClientRect();
        const style = getComputedStyle(bar);
        const inner = { left: b.left + parseFloat(style.paddingLeft), right: b.right - parseFloat(style.paddingRight) };
        const drawn = [...tools.children].filter((c) => getComputedStyle(c).visibility !== 'hidden' && c.getClientRects().length);
        const scrollBar = (el) => {
          const s = getComputedStyle(el);
          return el.offsetHeight - el.clientHeight - parseFloat(s.borderTopWidth) - parseFloat(s.borderBottomWidth) > 0;
        };
        return {
          atRightEnd: Math.abs(inner.right - t.right) < 1,
          whole: t.left >= inner.left - 0.5 && drawn.every((c) => c.getBoundingClientRect().right <= t.right + 0.5 && c.getBoundingClientRect().left >= t.left - 0.5),
          barScrolls: bar.scrollWidth > bar.clientWidth,
          scrollBars: [bar, ...bar.querySelectorAll('*')].filter(scrollBar).map((el) => el.dataset.testid ?? el.className),
          menu: tools.querySelector('[data-testid=columns-more]') !== null,
          height: b.height
        };
      });
    const forms = {};
    try {
      for (const chips of [0, 6]) {
        if (chips) await sixChips();
        assert.equal(await page.getByTestId('chip').count(), chips);
        for (const width of [1024, 1280, 1440]) {
          await page.setViewportSize({ width, height: 900 });
          for (const open of [false, true]) {
            if (open) {
              await page.locator('[role=row][aria-rowindex="1"] .nm b').click();
              await panel.getByTestId('panel-summary').waitFor();
            }
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            const where = `${width}, ${chips} chips, panel ${open ? 'open' : 'closed'}`;
            const s = await toolBar();
            assert.deepEqual(
              { atRightEnd: s.atRightEnd, whole: s.whole, barScrolls: s.barScrolls, height: s.height },
              { atRightEnd: true, whole: true, barScrolls: false, height: 44 },
              where
            );
            // No scroll bar, not even under chips that overflow their strip: the desktop window
            // would lay it over the chips.
            assert.deepEqual(s.scrollBars, [], where);
            // The controls keep one form whatever the chips.
            const key = `${width} ${open}`;
            forms[key] ??= s.menu;
            assert.equal(s.menu, forms[key], `${where}: the controls change form with the chips`);
            if (open) {
              await panel.getByRole('button', { name: 'Close panel' }).click();
              await panel.waitFor({ state: 'detached' });
            }
          }
        }
      }
      // The chips get their room first: with the filters open the controls are in their menu
      // even at the window's first size; where they do not fit, their menu holds them.
      assert.equal(forms['1440 false'], true);
      await page.setViewportSize({ width: 1024, height: 640 });
      await page.getByTestId('columns-more').click();
      const menu = page.getByTestId('columns-menu');
      await menu.getByRole('button', { name: 'Physical', exact: true }).click();
      assert.equal(await menu.getByRole('button', { name: 'Physical', exact: true }).getAttribute('aria-pressed'), 'true');
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await page.getByTestId('columns-more').click();
      await menu.getByRole('button', { name: 'Default columns' }).click();
      await page.keyboard.press('Escape');
    } finally {
      await page.getByTestId('filter-clear').click();
      await page.setViewportSize({ width: 1440, height: 900 });
    }
  });

  // The chips wholly in view in the strip: their indexes.
  const chipsInView = () =>
    page.getByTestId('chip-strip').evaluate((view) => {
      const v = view.getBoundingClientRect();
      return [...view.querySelectorAll('[data-testid=chip]')]
        .map((c, i) => [c.getBoundingClientRect(), i])
        .filter(([r]) => r.left >= v.left - 0.5 && r.right <= v.right + 0.5)
        .map(([, i]) => i);
    });
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  it('gives the chips their room at 1440 with the filters open, in both languages', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.getByRole('button', { name: 'Close filters' }).waitFor();
    try {
      await sixChips();
      for (const lang of ['en', 'tr']) {
        await setLang(lang);
        await frame();
        const strip = await page.locator('[data-chip-room]').evaluate((el) => el.getBoundingClientRect().width);
        assert.ok(strip >= 330, `${lang}: the chips' strip is ${strip} px`);
        assert.ok((await chipsInView()).length >= 3, `${lang}: ${(await chipsInView()).length} chips whole in view`);
      }
    } finally {
      await setLang('en');
      await page.getByTestId('filter-clear').click();
    }
  });

  it('brings every one of 15 chips whole into view by the step buttons at 1024, and by the wheel and Tab with both panels open, in both languages', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    const panel = page.getByTestId('player-panel');
    const strip = page.getByTestId('chip-strip');
    try {
      // Age, CA, PA and twelve attribute filters.
      await page.getByLabel('Age Min', { exact: true }).fill('14');
      await page.getByLabel('CA Min', { exact: true }).fill('0');
      await page.getByLabel('PA Min', { exact: true }).fill('0');
      for (const name of ['pace', 'stamina', 'strength', 'acceleration', 'agility', 'balance', 'determination', 'bravery', 'composure', 'concentration', 'decisions', 'flair']) {
        await page.getByTestId('add-attr-filter').selectOption(name);
        await page.getByLabel(`${name[0].toUpperCase()}${name.slice(1)} Min`, { exact: true }).fill('1');
      }
      await page.getByTestId('chip').nth(14).waitFor();
      const all = [...Array(15).keys()];
      const sorted = (set) => [...set].sort((a, b) => a - b);

      // The step buttons, with room for them (the filters open, the player panel closed): to the
      // end and back.
      for (const [id, other] of [['chips-on', 'chips-back'], ['chips-back', 'chips-on']]) {
        const button = page.getByTestId(id);
        const seen = new Set(await chipsInView());
        for (let i = 0; i < 20 && (await button.isEnabled()); i++) {
          await button.click();
          // The strip's scroll event, which sets the buttons' state, comes with the next frame.
          await frame();
          (await chipsInView()).forEach((n) => seen.add(n));
        }
        assert.deepEqual(sorted(seen), all, `chips whole in view by ${id}`);
        assert.equal(await page.getByTestId(other).isEnabled(), true);
      }
      assert.equal(await strip.evaluate((v) => v.scrollLeft), 0, 'the step buttons back to the start');

      await page.locator('[role=row][aria-rowindex="1"] .nm b').click();
      await panel.getByTestId('panel-summary').waitFor();

      for (const lang of ['en', 'tr']) {
        await setLang(lang);
        await strip.evaluate((v) => (v.scrollLeft = 0));
        await frame();
        const where = `${lang}, strip ${Math.round((await strip.boundingBox()).width)} px`;
        assert.equal(await strip.evaluate((v) => v.scrollWidth > v.clientWidth), true, `${where}: the chips overflow`);

        // The wheel, one notch at a time, to the end and back to the start.
        const box = await strip.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        for (const dy of [100, -100]) {
          const seen = new Set(await chipsInView());
          for (let i = 0, last = -1; i < 40; i++) {
            await page.mouse.wheel(0, dy);
            await frame();
            (await chipsInView()).forEach((n) => seen.add(n));
            const left = await strip.evaluate((v) => v.scrollLeft);
            if (left === last) break;
            last = left;
          }
          assert.deepEqual(sorted(seen), all, `${where}: chips whole in view by the wheel (${dy})`);
        }
        assert.equal(await strip.evaluate((v) => v.scrollLeft), 0, `${where}: the wheel back to the start`);

        // Tab from one × to the next: each chip is whole in view while its × has the focus.
        await strip.evaluate((v) => (v.scrollLeft = v.scrollWidth));
        await page.getByTestId('chip').first().getByRole('button').focus();
        for (const n of all) {
          if (n > 0) await page.keyboard.press('Tab');
          await frame();
          const focused = await page.evaluate(() => [...document.querySelectorAll('[data-testid=chip] button')].indexOf(document.activeElement));
          assert.equal(focused, n, `${where}: Tab ${n}`);
          assert.ok((await chipsInView()).includes(n), `${where}: chip ${n} whole in view with the focus`);
        }
      }
    } finally {
      await setLang('en');
      if (await panel.count()) await panel.getByRole('button', { name: 'Close panel' }).click();
      await page.getByTestId('filter-clear').click();
      await page.setViewportSize({ width: 1440, height: 900 });
    }
  });

  it('gives every chip label cut short its whole text as a tip, and no chip more width than the strip shows, at 1024, 1440 and 1920 with the panels open and closed', async () => {
    const panel = page.getByTestId('player-panel');
    const long = 'Sebastián Alejandro de la Cruz Villanueva Montenegro '.repeat(5).trim();
    // Each chip of the strip: its label, whether the label is cut, its tip, and how much wider
    // than the visible strip it is.
    const chipStates = () =>
      page.getByTestId('chip-strip').evaluate((view) =>
        [...view.querySelectorAll('[data-testid=chip]')].map((chip) => {
          const text = chip.querySelector('.text');
          return {
            label: text.textContent,
            cut: text.scrollWidth > text.clientWidth,
            tip: text.getAttribute('data-tip'),
            over: Math.round(chip.getBoundingClientRect().width - view.clientWidth)
          };
        })
      );
    try {
      await page.locator('[role=row][aria-rowindex="1"] .nm b').click();
      await panel.getByTestId('panel-summary').waitFor();
      await sixChips();
      await page.getByTestId('filter-text').fill(long);
      await page.getByTestId('chip').nth(6).waitFor();
      const states = [];
      for (const playerPanel of ['open', 'closed']) {
        if (playerPanel === 'closed') {
          await panel.getByRole('button', { name: 'Close panel' }).click();
          await panel.waitFor({ state: 'detached' });
        }
        for (const filters of ['open', 'closed']) {
          if (filters === 'closed') await page.getByRole('button', { name: 'Close filters' }).click();
          else if (playerPanel === 'closed') await page.getByRole('button', { name: /^Filters › / }).click();
          for (const width of [1024, 1440, 1920]) {
            await page.setViewportSize({ width, height: 900 });
            await frame();
            states.push({ where: `${width}, player panel ${playerPanel}, filters ${filters}`, chips: await chipStates() });
          }
        }
      }
      for (const { where, chips } of states) {
        assert.equal(chips.find((c) => c.label.includes(long))?.cut, true, `${where}: the long label is cut`);
        for (const c of chips) {
          if (c.cut) assert.equal(c.tip, c.label, `${where}: the tip of ${c.label}`);
          assert.ok(c.over <= 0, `${where}: ${c.label.slice(0, 20)}… is ${c.over} px wider than the strip`);
        }
      }
      // The tip shows on the pointer's rest.
      await page.getByTestId('chip').filter({ hasText: 'Sebastián' }).locator('.text').hover();
      await page.getByRole('tooltip').filter({ hasText: long }).waitFor({ timeout: 5000 });
    } finally {
      if (await panel.count()) await panel.getByRole('button', { name: 'Close panel' }).click();
      if ((await page.getByTestId('filter-clear').count()) === 0) await page.getByRole('button', { name: /^Filters › / }).click();
      await page.getByTestId('filter-clear').click();
      await page.mouse.move(0, 0);
      await page.setViewportSize({ width: 1440, height: 900 });
    }
  });

  it('shows the tip of a chip cut short under the pointer left at rest where "Close filters" was, and takes it away once the pointer moves off', async () => {
    const search = 'Sebastián Alejandro de la Cruz Villanueva Montenegro '.repeat(2).slice(0, 90);
    const panel = page.getByTestId('player-panel');
    try {
      await page.setViewportSize({ width: 1440, height: 900 });
      if (await panel.count()) await panel.getByRole('button', { name: 'Close panel' }).click();
      await page.getByTestId('filter-text').fill(search);
      const label = page.getByTestId('chip').filter({ hasText: search.trim() }).locator('.text');
      await label.waitFor();
      const close = page.getByRole('button', { name: 'Close filters' });
      const box = await close.boundingBox();
      const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      await close.click();
      await close.waitFor({ state: 'detached' });
      await frame();
      // The pointer, not moved since, lies on the chip's label, now cut.
      const under = await label.evaluate((el, { x, y }) => [el.contains(document.elementFromPoint(x, y)), el.scrollWidth > el.clientWidth], at);
      assert.deepEqual(under, [true, true], 'the cut label under the pointer');
      const chipTip = page.getByRole('tooltip').filter({ hasText: search.trim() });
      await chipTip.waitFor({ timeout: 2500 });
      // Down onto the grid: the tip goes.
      const off = { x: at.x, y: at.y + 250 };
      assert.ok(await page.evaluate(({ x, y }) => document.querySelector('[role=grid]').contains(document.elementFromPoint(x, y)), off), 'the grid under the pointer moved off');
      await page.mouse.move(off.x, off.y);
      await chipTip.waitFor({ state: 'hidden', timeout: 2500 });
    } finally {
      if ((await page.getByTestId('filter-clear').count()) === 0) await page.getByRole('button', { name: /^Filters › / }).click();
      await page.getByTestId('filter-clear').click();
      await page.mouse.move(0, 0);
    }
  });

  it('keeps the focus on a column control, or on "Columns ▾", as the controls move between the bar and the menu', async () => {
    const panel = page.getByTestId('player-panel');
    const focused = () => page.evaluate(() => document.activeElement?.dataset.ctl ?? document.activeElement?.dataset.testid ?? document.activeElement?.tagName);
    const menuShown = () => page.getByTestId('columns-more').count();
    try {
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.getByRole('button', { name: 'Close filters' }).click();
      await frame();
      assert.equal(await menuShown(), 0, 'the controls in the bar at 1440 with the filters closed');

      // Resized across the threshold and back.
      await page.locator('[data-ctl=physical]').focus();
      await page.setViewportSize({ width: 1024, height: 640 });
      await page.getByTestId('columns-more').waitFor();
      await frame();
      assert.equal(await focused(), 'columns-more', 'narrowed: the focus on "Columns ▾"');
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.getByTestId('columns-more').waitFor({ state: 'detached' });
      await frame();
      assert.equal(await focused(), 'technical', 'widened: the focus on the first column control');

      // The player panel opens while a control has the focus (a pointer's press and click on a
      // row, which leave the focus where it is), and Escape closes it again.
      await page.locator('[data-ctl=add]').focus();
      const name = page.locator('[role=row][aria-rowindex="1"] .nm b');
      await name.dispatchEvent('pointerdown', { isPrimary: true, button: 0 });
      await name.dispatchEvent('click');
      await panel.getByTestId('panel-summary').waitFor();
      await page.getByTestId('columns-more').waitFor();
      await frame();
      assert.equal(await focused(), 'columns-more', 'panel opened at 1440: the focus on "Columns ▾"');
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
      await page.getByTestId('columns-more').waitFor({ state: 'detached' });
      await frame();
      assert.equal(await focused(), 'technical', 'panel closed at 1440: the focus on the first column control');
    } finally {
      if (await panel.count()) await panel.getByRole('button', { name: 'Close panel' }).click();
      if (!(await page.getByRole('button', { name: 'Close filters' }).count())) await page.getByRole('button', { name: /^Filters › \d+$/ }).click();
      await page.setViewportSize({ width: 1440, height: 900 });
    }
  });

  it('keeps every header action whole or in the menu at 1024 in both languages, ready and stale', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    for (const lang of ['en', 'tr']) {
      await setLang(lang);
      const s = await checkHeader(lang, 'ready');
      assert.ok(s.menu.length > 0, `${lang}: at 1024 some actions move into the menu`);
      // The pill drops the build and the date's label; its tip keeps the whole text.
      const pill = page.getByTestId('conn-pill');
      assert.match(await pill.innerText(), /^\S+\s+\d{4}-\d{2}-\d{2}$/);
      assert.match((await pill.getAttribute('data-tip')) ?? '', /DA27 27\.0\.1\+2494687 · \S+ \S+ \d{4}-\d{2}-\d{2}$/);
      assert.equal((await stagingBar()).height, 48);
      assert.equal((await stagingBar()).lines, 1);
    }

    // The menu by keyboard: Enter opens it, Tab walks into it, Escape closes it back onto its button.
    const more = page.getByTestId('hdr-more');
    await more.focus();
    await page.keyboard.press('Enter');
    await page.getByTestId('hdr-menu').waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[data-testid=hdr-menu]')), true);
    await page.keyboard.press('Escape');
    await page.getByTestId('hdr-menu').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'hdr-more');

    await session.game.stop();
    session.game = null;
    await page.locator('[data-banner=stale]').waitFor({ timeout: 15_000 });
    for (const lang of ['tr', 'en']) {
      await setLang(lang);
      await checkHeader(lang, 'stale');
    }
  });

  it('keeps the focus inside an open dialog and gives it back to the opener on close', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    const opener = page.getByRole('banner').getByRole('button', { name: 'Images' });
    await opener.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Images' });
    await dialog.getByRole('checkbox').waitFor();
    assert.equal(await page.locator('.app').getAttribute('inert'), '');

    const focusables = await dialog.evaluate(
      (d) => [...d.querySelectorAll('button:not([disabled]), input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])')].filter((e) => e.getClientRects().length).length
    );
    assert.ok(focusables >= 3, `${focusables} focusable elements`);
    const walk = async (key) => {
      const seen = [];
      for (let i = 0; i < focusables * 2 + 1; i++) {
        await page.keyboard.press(key);
        seen.push(await page.evaluate(() => {
          const a = document.activeElement;
          return a?.closest('[role=dialog]') ? `${a.tagName}:${a.textContent?.trim() || a.getAttribute('aria-label') || a.getAttribute('placeholder') || a.type}` : `outside:${a?.tagName}`;
        }));
      }
      assert.deepEqual(seen.filter((s) => s.startsWith('outside')), [], `${key} left the dialog`);
      // The focus cycles: after one round it is where it was after the first press.
      assert.equal(seen[focusables], seen[0], `${key} cycles`);
      assert.equal(new Set(seen).size, focusables);
      return seen;
    };
    const forward = await walk('Tab');
    const backward = await walk('Shift+Tab');
    assert.deepEqual(new Set(backward), new Set(forward));

    // Enter on a header button behind the overlay is impossible: nothing there takes the focus.
    await page.evaluate(() => document.querySelector('.hdr .btn-ac')?.focus());
    assert.notEqual(await page.evaluate(() => document.activeElement?.className), 'btn-ac');

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.app').getAttribute('inert'), null);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Images');
    assert.deepEqual(session.problems, []);
  });

  it('draws a focus ring on the check boxes and drop-downs of dialogs', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    // The control's surroundings drawn without and with the keyboard's focus (reached by Tab
    // from the element before it) must differ.
    const ringShows = async (control) => {
      const box = await control.boundingBox();
      const clip = { x: box.x - 6, y: box.y - 6, width: box.width + 12, height: box.height + 12 };
      await control.evaluate((el) => el.blur());
      const plain = await page.screenshot({ clip });
      await control.focus();
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      assert.equal(await control.evaluate((el) => el === document.activeElement), true);
      return !plain.equals(await page.screenshot({ clip }));
    };
    const closeWith = async (dialog) => {
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    };

    await page.getByRole('banner').getByRole('button', { name: 'Images' }).click();
    const images = page.getByRole('dialog', { name: 'Images' });
    assert.equal(await ringShows(images.getByRole('checkbox')), true, 'the check box of the Images dialog');
    await closeWith(images);

    await page.getByRole('banner').getByRole('button', { name: 'Bulk edit' }).click();
    const bulk = page.getByRole('dialog', { name: 'Bulk edit' });
    for (const id of ['bulk-field', 'bulk-op']) assert.equal(await ringShows(bulk.getByTestId(id)), true, id);
    await closeWith(bulk);
    assert.deepEqual(session.problems, []);
  });
});
