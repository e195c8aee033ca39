// The Journal dialog in a real browser against the headless host and the simulator: an edit
// applied through the host is listed under its session and apply, undone from its row through the
// confirmation, and the game's byte is back to its old value; before a connect nothing is offered;
// undoing an older change while a newer one on the same value stays applied names the newer one
// by the number its row shows.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { closeDialog, invokeFromPage, openSession } from './browser.mjs';

const finishingOffset = 353;

describe('the Journal dialog', () => {
  let host;
  let browser;
  let game;
  let page;
  let problems;

  let session;
  before(async () => {
    session = await openSession({ players: 300, connect: false });
    ({ host, browser, game, page, problems } = session);
  });

  after(() => session?.close());

  const call = (cmd, args = {}) => invokeFromPage(page, cmd, args);

  async function finishingByte(p) {
    const addr = await game.ask(`addr ${JSON.stringify([p.first_name, p.last_name, p.birth])}`);
    assert.match(addr, /^ok 0x[0-9a-f]+$/);
    const at = BigInt(addr.slice(3)) + BigInt(finishingOffset);
    const got = await game.ask(`read ${at.toString(16)} 1`);
    assert.match(got, /^ok [0-9a-f]{2}$/);
    return parseInt(got.slice(3), 16);
  }

  it('lists an applied edit and undoes it from its row, with the byte back in the game', async () => {
    const journal = page.getByRole('dialog', { name: 'Journal' });
    // Before any connect the journal opens empty and nothing can be undone.
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    await journal.getByText('No journal entries').waitFor();
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByTestId('player-count').filter({ hasText: '300 players' }).waitFor({ timeout: 60_000 });
    const p = (await call('search', { q: { sort_by: 'name', limit: 50 } })).value.rows.find((r) => r.last_name.length > 2 && r.first_name.length > 2);
    const before = await finishingByte(p);
    const shown = Math.floor(before / 5 + 0.5);
    const target = shown < 20 ? shown + 1 : shown - 1;
    const edit = { first_name: p.first_name, last_name: p.last_name, birth: p.birth, attr: 'finishing', display: target };
    const applied = await call('apply_edits', { edits: [edit], confirmed: true });
    assert.equal(applied.status, 200, JSON.stringify(applied.value));
    assert.equal(applied.value.applied.length, 1, JSON.stringify(applied.value));
    const after = await finishingByte(p);
    assert.notEqual(after, before);

    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    await journal.waitFor();
    const row = journal.locator(`[data-entry="${applied.value.applied[0].journal_id}"]`);
    await row.waitFor();
    const text = await row.innerText();
    assert.match(text, new RegExp(p.last_name));
    assert.match(text, /Finishing/);
    assert.match(text, new RegExp(`${before} \\(${shown}\\) → ${after} \\(${Math.floor(after / 5 + 0.5)}\\)`));
    assert.match(text, /Applied/);
    assert.equal(await journal.getByRole('button', { name: 'Undo this apply' }).count(), 1);

    await row.getByRole('button', { name: 'Undo', exact: true }).click();
    const confirm = page.getByRole('dialog', { name: 'Undo', exact: true });
    await confirm.waitFor();
    assert.match(await confirm.innerText(), new RegExp(`${Math.floor(after / 5 + 0.5)} → ${shown}`));
    await confirm.getByRole('button', { name: 'Confirm and undo' }).click();
    const result = page.getByRole('dialog', { name: 'Undo result' });
    await result.waitFor({ timeout: 30_000 });
    assert.match(await result.getByTestId('undo-figures').innerText(), /Restored: 1\s+Conflicts: 0\s+Failed: 0/);
    assert.equal(await finishingByte(p), before);

    await result.getByRole('button', { name: 'Journal', exact: true }).click();
    await journal.waitFor();
    await row.filter({ hasText: 'Undone' }).waitFor();
    assert.equal(await row.getByRole('button', { name: 'Undo', exact: true }).isDisabled(), true);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });

  it('offers undo only once connected to the game run that wrote the entry', async () => {
    const p = (await call('search', { q: { sort_by: 'name', limit: 50 } })).value.rows.find((r) => r.last_name.length > 2 && r.first_name.length > 2);
    const before = await finishingByte(p);
    const shown = Math.floor(before / 5 + 0.5);
    const edit = { first_name: p.first_name, last_name: p.last_name, birth: p.birth, attr: 'finishing', display: shown < 20 ? shown + 1 : shown - 1 };
    const applied = await call('apply_edits', { edits: [edit], confirmed: true });
    assert.equal(applied.value.applied.length, 1, JSON.stringify(applied.value));

    // A fresh page knows no game session yet: the entry is listed, its undo buttons are not offered.
    await page.reload();
    const journal = page.getByRole('dialog', { name: 'Journal' });
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    const row = journal.locator(`[data-entry="${applied.value.applied[0].journal_id}"]`);
    await row.waitFor();
    const undo = row.getByRole('button', { name: 'Undo', exact: true });
    assert.equal(await undo.isDisabled(), true);
    // The reason is the tip of the button's wrapper and the button's description.
    assert.match(await undo.locator('..').getAttribute('data-tip'), /connect first/);
    assert.match(await undo.evaluate((b) => document.getElementById(b.getAttribute('aria-describedby'))?.textContent ?? ''), /connect first/);
    assert.equal(await journal.getByRole('button', { name: 'Undo session' }).first().isDisabled(), true);
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByTestId('player-count').filter({ hasText: '300 players' }).waitFor({ timeout: 60_000 });
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    await row.waitFor();
    assert.equal(await undo.isDisabled(), false);
    await undo.click();
    await page.getByRole('dialog', { name: 'Undo', exact: true }).getByRole('button', { name: 'Confirm and undo' }).click();
    await page.getByRole('dialog', { name: 'Undo result' }).waitFor({ timeout: 30_000 });
    assert.equal(await finishingByte(p), before);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });

  it('names the newer change still applied when an older one on the same value is undone', async () => {
    const p = (await call('search', { q: { sort_by: 'name', limit: 50 } })).value.rows.find((r) => r.last_name.length > 2 && r.first_name.length > 2);
    const shown = p.attrs[(await call('attributes', {})).value.indexOf('heading')];
    const step = shown <= 18 ? 1 : -1;
    const applyHeading = async (display) => {
      const applied = await call('apply_edits', { edits: [{ first_name: p.first_name, last_name: p.last_name, birth: p.birth, attr: 'heading', display }], confirmed: true });
      assert.equal(applied.value.applied?.length, 1, JSON.stringify(applied.value));
      return applied.value.applied[0].journal_id;
    };
    // Two apply calls, so two journal rows on one byte.
    const older = await applyHeading(shown + step);
    const newer = await applyHeading(shown + 2 * step);
    const rows = new Map((await call('journal_list', { sessionId: null })).value.map((e) => [e.id, e]));
    // The previous undo's result may still be shown while its players are read again.
    await closeDialog(page.getByRole('dialog'));

    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
    const journal = page.getByRole('dialog', { name: 'Journal' });
    await journal.locator(`[data-entry="${older}"]`).getByRole('button', { name: 'Undo', exact: true }).click();
    await page.getByRole('dialog', { name: 'Undo', exact: true }).getByRole('button', { name: 'Confirm and undo' }).click();
    const result = page.getByRole('dialog', { name: 'Undo result' });
    await result.waitFor({ timeout: 30_000 });
    assert.match(await result.getByTestId('undo-figures').innerText(), /Restored: 0\s+Conflicts: 1\s+Failed: 0/);
    const text = await result.innerText();
    // The byte also moved on from what the older row wrote, so both reasons are given.
    assert.ok(text.includes(`Expected: ${rows.get(older).new_raw} · Current: ${rows.get(newer).new_raw}`), text);
    assert.ok(text.includes(`a newer change to this value is still applied (#${newer}): undo it first`), text);

    // The number the message names is shown on the newer change's row, and each row shows its own.
    await result.getByRole('button', { name: 'Journal', exact: true }).click();
    await journal.waitFor();
    const named = Number(/still applied \(#(\d+)\)/.exec(text)[1]);
    const numbered = journal.locator('[data-entry]', { has: page.getByText(`#${named}`, { exact: true }) });
    assert.equal(await numbered.count(), 1);
    assert.equal(await numbered.getAttribute('data-entry'), String(newer));
    assert.match(await numbered.innerText(), new RegExp(`${rows.get(newer).old_raw} \\(\\d+\\) → ${rows.get(newer).new_raw} \\(`));
    for (const row of await journal.locator('[data-entry]').all())
      assert.equal(await row.getByText(/^#\d+$/).innerText(), `#${await row.getAttribute('data-entry')}`);
    await closeDialog(journal);

    // Newest first, as the dialog advises, both come back.
    const undone = await call('undo', { entryIds: [newer, older], confirmed: true });
    assert.deepEqual(undone.value.restored.map((r) => r.id), [newer, older], JSON.stringify(undone.value));
    assert.deepEqual(problems, []);
  });
});
