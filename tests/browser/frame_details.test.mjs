// Small things of the frame, the player panel and the dialogs, against the headless host and the
// game simulator: the rail's labels drawn beside the rail without taking the pointer from the next
// entry, the club line of the panel head without a logo, the ring of the first Tab in a dialog,
// and the notes of the write, contract and undo dialogs on when players are read again. One game
// at a time: run in a PID namespace of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callFromPage, openSession } from './browser.mjs';

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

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
      const tip = entries.nth(i).locator('.rtip');
      await page.waitForFunction(
        (text) =>
          [...document.querySelectorAll('nav .rtip')].some((t) => {
            const look = getComputedStyle(t);
            return t.textContent === text && look.visibility === 'visible' && Number(look.opacity) === 1;
          }),
        label
      );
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
    await confirm.getByTestId('confirm-write').click();
    const result = page.getByRole('dialog', { name: 'Write result' });
    await result.waitFor({ timeout: 30_000 });
    assert.match(await text(result), writeNote);

    await result.getByTestId('undo-apply').click();
    const undo = page.getByRole('dialog', { name: 'Undo', exact: true });
    await undo.getByRole('button', { name: 'Confirm and undo' }).click();
    const undone = page.getByRole('dialog', { name: 'Undo result' });
    await undone.waitFor({ timeout: 30_000 });
    assert.match(await undone.getByTestId('undo-figures').innerText(), /Restored: 1\s/);
    assert.match(await text(undone), /Players of restored, conflicting and failed entries are read again from the game after the undo\./);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });
});
