// Journal entries that wait for a settle, in a real browser against the simulator. The test host
// writes two applies and dies inside the undo of one entry, which stays pending; the plain host
// with the page opens the same journal. Before Connect, and after a Connect that cannot find the
// entry's player, the entry is listed with its number and the waiting mark, without an Undo
// button; its apply's undo is off and the session's undo leaves it out. Once the player is back,
// a Connect settles it and the mark goes. One game at a time: run in a PID namespace of its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callFromPage, launchBrowser, watchPage } from './browser.mjs';
import { makeProfile, playerAddress, startGame } from './game.mjs';
import { startHost } from './host.mjs';

// A command sent to `host` from outside any page; resolves with {status, value}.
async function hostCall(host, cmd, args = {}) {
  const r = await fetch(`${host.url}/__invoke/${cmd}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tallowick-Token': host.token },
    body: JSON.stringify(args)
  });
  return { status: r.status, value: await r.json() };
}

describe('Journal entries waiting for a settle', () => {
  const profile = makeProfile();
  // The application data of both hosts, so that they share journal.db.
  const data = mkdtempSync(join(tmpdir(), 'tallowick-data-'));
  const env = { USERPROFILE: profile.profile, HOME: data, XDG_DATA_HOME: join(data, 'share') };
  let game;
  let host;
  let browser;
  let page;
  let problems;

  before(async () => {
    game = await startGame({ players: 300, saves: profile.games });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await game?.stop();
    profile.remove();
    rmSync(data, { recursive: true, force: true });
  });

  // The ids and apply ids of the rows written: [p1 finishing, p2 finishing] in one apply,
  // [p2 passing] in another; then the undo of p1's row dies after announcing it.
  async function writeAndDieInUndo() {
    const writer = await startHost({ program: 'tallowick-host-kill-test', env: { ...env, TALLOWICK_TEST_KILL: 'after_first_commit:3' } });
    try {
      assert.equal((await hostCall(writer, 'connect')).status, 200);
      const names = (await hostCall(writer, 'attributes')).value;
      const rows = (await hostCall(writer, 'search', { q: { sort_by: 'name', limit: 50 } })).value.rows;
      const players = [];
      for (const r of rows) if (players.length < 2 && r.first_name.length > 2 && r.last_name.length > 2 && (await playerAddress(game, r))) players.push(r);
      const [p1, p2] = players;
      const edit = (p, attr) => {
        const shown = p.attrs[names.indexOf(attr)];
        return { first_name: p.first_name, last_name: p.last_name, birth: p.birth, attr, display: shown < 20 ? shown + 1 : shown - 1 };
      };
      const apply = async (edits) => {
        const answer = await hostCall(writer, 'apply_edits', { edits, confirmed: true });
        assert.equal(answer.value.applied?.length, edits.length, JSON.stringify(answer.value));
        return { apply: answer.value.apply_id, ids: answer.value.applied.map((a) => a.journal_id) };
      };
      const first = await apply([edit(p1, 'finishing'), edit(p2, 'finishing')]);
      const second = await apply([edit(p2, 'passing')]);
      await assert.rejects(hostCall(writer, 'undo', { entryIds: [first.ids[0]], confirmed: true }));
      return { p1, first, second };
    } finally {
      await writer.stop();
    }
  }

  it('lists the waiting entry with its number and no undo, before and after a Connect, until its settle', async () => {
    const { p1, first, second } = await writeAndDieInUndo();
    const [waiting, sameApply] = first.ids;
    const [other] = second.ids;

    host = await startHost({ env });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    problems = watchPage(page);
    await page.goto(host.page);

    const journal = page.getByRole('dialog', { name: 'Journal' });
    const row = (id) => journal.locator(`[data-entry="${id}"]`);
    const undoOf = (id) => row(id).getByRole('button', { name: 'Undo', exact: true });
    const openJournal = async () => {
      await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Journal' }).click();
      await row(waiting).waitFor();
    };
    const connect = async () => {
      await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/__invoke/connect'), { timeout: 60_000 }),
        page.getByRole('button', { name: /^(Connect|Rescan)$/ }).first().click()
      ]);
      await page.locator('[role=row][aria-rowindex]').first().waitFor({ timeout: 60_000 });
    };
    // The entry waits: its number, the mark in place of its status, no Undo button.
    const expectWaiting = async () => {
      for (const id of [waiting, sameApply, other]) assert.equal(await row(id).getByText(/^#\d+$/).innerText(), `#${id}`);
      assert.match(await row(waiting).innerText(), /Waiting for its settle/);
      assert.doesNotMatch(await row(waiting).innerText(), /Applied|Undone/);
      assert.equal(await undoOf(waiting).count(), 0);
      for (const id of [sameApply, other]) {
        assert.match(await row(id).innerText(), /Applied/);
        assert.equal(await undoOf(id).count(), 1);
      }
    };

    // Before Connect: listed, not "No journal entries".
    await openJournal();
    await expectWaiting();
    await page.keyboard.press('Escape');

    // The game no longer shows the player as one (his object's class word is cleared): the
    // Connect cannot settle the entry.
    const addr = BigInt(await playerAddress(game, p1));
    const classWord = (await game.ask(`read ${addr.toString(16)} 8`)).slice(3);
    assert.match(await game.ask(`write ${addr.toString(16)} ${'00'.repeat(8)}`), /^ok/);
    await connect();
    await openJournal();
    await expectWaiting();
    for (const id of [sameApply, other]) assert.equal(await undoOf(id).isDisabled(), false);
    const undoApply = (apply) => journal.locator(`[data-apply="${apply}"]`).getByRole('button', { name: 'Undo this apply' });
    assert.equal(await undoApply(first.apply).isDisabled(), true);
    assert.match(await undoApply(first.apply).locator('..').getAttribute('data-tip'), /cannot be undone before/);
    assert.equal(await undoApply(second.apply).isDisabled(), false);
    await journal.getByRole('button', { name: 'Undo session' }).first().click();
    const confirm = page.getByRole('dialog', { name: 'Undo', exact: true });
    await confirm.waitFor();
    const selected = await confirm.locator('[data-entry]').evaluateAll((l) => l.map((e) => Number(e.dataset.entry)));
    assert.deepEqual(selected.sort((a, b) => a - b), [sameApply, other]);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await journal.waitFor();
    await page.keyboard.press('Escape');

    // The player back: the next connect (Rescan) settles the entry, which offers its undo again.
    assert.match(await game.ask(`write ${addr.toString(16)} ${classWord}`), /^ok/);
    await connect();
    await openJournal();
    assert.doesNotMatch(await row(waiting).innerText(), /Waiting for its settle/);
    assert.equal(await undoOf(waiting).count(), 1);
    assert.equal(await undoApply(first.apply).isDisabled(), false);
    const listed = await callFromPage(page, 'journal_list', { sessionId: null });
    assert.deepEqual(listed.filter((e) => e.pending).map((e) => e.id), []);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });
});
