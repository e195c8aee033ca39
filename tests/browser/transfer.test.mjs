// The export and edit-pack dialog and the bulk edit dialog against the headless host and the game
// simulator: a CSV export holds one line per player of the grid's result, an edit pack exported,
// changed and imported again stages its change (shown in the staging bar and the import report),
// and a bulk plan previewed and staged adds its edits to the staging list, while a plan made
// before the player list changed stages nothing. One game at a time (run in a PID namespace).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeFromPage, longestPageStall, openSession, pasteInto, watchPageFrames } from './browser.mjs';

const players = 600;

describe('exports, edit packs and bulk plans', () => {
  let session;
  let page;
  let problems;
  let total;

  // Calls a command from the page; a refusal fails the test with its error.
  const call = async (cmd, args = {}) => {
    const { status, value } = await invokeFromPage(page, cmd, args);
    if (status !== 200) throw new Error(`${cmd}: ${JSON.stringify(value)}`);
    return value;
  };
  const stagedCount = async () => Number((await page.getByTestId('staged-count').innerText()).trim());
  const transfer = () => page.getByRole('dialog', { name: 'Export' });

  // Exports with the button of `format` and resolves with the written file's path and text.
  const exportAs = async (format) => {
    const dialog = transfer();
    const before = await page.evaluate(() => document.querySelector('[data-testid=export-path]')?.textContent ?? null);
    await dialog.getByTestId(`export-${format}`).click();
    await page.waitForFunction(
      ([old, ext]) => {
        const t = document.querySelector('[data-testid=export-path]')?.textContent ?? '';
        return t !== '' && t !== old && t.endsWith(ext);
      },
      [before, `.${format}`]
    );
    const path = await dialog.getByTestId('export-path').textContent();
    return { path, text: readFileSync(path, 'utf8'), rows: await dialog.getByTestId('export-rows').innerText() };
  };

  before(async () => {
    session = await openSession({ players });
    ({ page, problems } = session);
    await page.getByTestId('min-ca').fill('100');
    total = (await call('search', { q: { min_ca: 100, limit: 1 } })).total;
    assert.ok(total > 0 && total < players);
    await page.waitForFunction(
      (n) => document.querySelector('[data-testid=filter-total]')?.textContent?.startsWith(n.toLocaleString()),
      total
    );
  });

  after(() => session?.close());

  it('exports the grid’s result to a CSV file with one line per player', async () => {
    await page.getByRole('button', { name: 'Export / Edit pack' }).click();
    const csv = await exportAs('csv');
    assert.equal(csv.rows, total.toLocaleString());
    assert.ok(csv.text.startsWith('\uFEFF'), 'byte-order mark');
    const lines = csv.text.split('\r\n').filter((l) => l !== '');
    assert.equal(lines.length, total + 1, 'a header and one line per player');
    assert.deepEqual(problems, []);
  });

  it('imports a changed edit pack as staged edits and reports it', async () => {
    const dialog = transfer();
    const exported = await exportAs('json');
    const pack = JSON.parse(exported.text);
    assert.equal(pack.players.length, total);
    const entry = pack.players.find((p) => typeof p.ca === 'number' && p.ca > 1 && p.ca < 200);
    entry.ca += 1;
    const text = JSON.stringify({ format: pack.format, players: [entry], version: pack.version });

    // A text that is no JSON is named and stages nothing.
    await dialog.getByTestId('pack-text').fill('{');
    await dialog.getByTestId('pack-import').click();
    await dialog.getByTestId('transfer-error').waitFor();
    assert.equal(await dialog.getByTestId('transfer-error').innerText(), 'Error: Invalid JSON');

    const staged = await stagedCount();
    await dialog.getByTestId('pack-file').setInputFiles({ name: 'pack.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    await dialog.getByTestId('pack-kept').filter({ hasText: 'pack.json' }).waitFor();
    await dialog.getByTestId('pack-import').click();
    const report = page.getByRole('dialog', { name: 'Import report' });
    await report.waitFor();
    assert.equal(await report.getByTestId('imp-impMatched').innerText(), '1');
    assert.equal(await report.getByTestId('imp-impStaged').innerText(), '1');
    assert.equal(await stagedCount(), staged + 1);
    await report.getByRole('button', { name: 'Close' }).last().click();
    await report.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  });

  // The most text `import_edit_pack` takes, in UTF-8 bytes.
  const packLimit = 2_097_152;

  const paste = (text) => pasteInto(transfer().getByTestId('pack-text'), text);
  const watchFrames = () => watchPageFrames(page);
  const longestStall = () => longestPageStall(page);

  it('takes an edit pack of any size without laying it out in the text area, and refuses one over the limit at once', async () => {
    await session.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.host.url });
    const dir = mkdtempSync(join(tmpdir(), 'tallowick-packs-'));
    try {
      // The program's own export of every player, its players repeated to the size of a big
      // world's export (14 MB); a pack of one changed player padded to exactly the limit; and
      // one byte more.
      const columns = ['team', 'positions', 'ca', 'pa', 'contract_end', 'wage', ...(await call('attributes', {}))];
      const full = JSON.parse(readFileSync((await call('export_results', { q: {}, columns, format: 'json', lang: 'en' })).path, 'utf8'));
      const copies = Math.ceil(14e6 / JSON.stringify(full).length);
      const entry = full.players.findLast((p) => typeof p.ca === 'number' && p.ca > 1 && p.ca < 200);
      entry.ca += 1;
      const one = JSON.stringify({ format: full.format, version: full.version, players: [entry] });
      const atLimit = one.slice(0, -1) + ' '.repeat(packLimit - Buffer.byteLength(one)) + '}';
      const files = {
        'full-export.json': JSON.stringify({ ...full, players: Array(copies).fill(full.players).flat() }),
        'over-limit.json': atLimit + ' ',
        'at-limit.json': atLimit
      };
      for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);

      await page.getByRole('button', { name: 'Export / Edit pack' }).click();
      const dialog = transfer();
      const area = dialog.getByTestId('pack-text');
      const kept = dialog.getByTestId('pack-kept');
      const error = dialog.getByTestId('transfer-error');

      // Over the limit, judged by the file's size: refused at once, nothing taken.
      for (const name of ['full-export.json', 'over-limit.json']) {
        await watchFrames();
        await dialog.getByTestId('pack-file').setInputFiles(join(dir, name));
        await error.waitFor({ timeout: 5000 });
        assert.equal(await error.innerText(), 'Error: Pack too large', name);
        assert.ok((await longestStall()) < 1000, `${name}: the page stalled`);
        assert.equal(await area.inputValue(), '', name);
        assert.equal(await kept.count(), 0, name);
        assert.equal(await dialog.getByTestId('pack-import').isDisabled(), true, name);
      }

      // A pack of the most the command takes is taken as it is, shown by its name and size, and
      // imported.
      await watchFrames();
      await dialog.getByTestId('pack-file').setInputFiles(join(dir, 'at-limit.json'));
      await kept.waitFor();
      assert.ok((await longestStall()) < 1000, 'the page stalled on a pack at the limit');
      assert.match(await kept.innerText(), /at-limit\.json\s+2\.0 MB/);
      assert.equal(await area.inputValue(), '');
      assert.equal(await error.count(), 0);
      const staged = await stagedCount();
      await dialog.getByTestId('pack-import').click();
      const report = page.getByRole('dialog', { name: 'Import report' });
      await report.waitFor();
      assert.equal(await report.getByTestId('imp-impStaged').innerText(), '1');
      assert.equal(await stagedCount(), staged + 1);
      await report.getByRole('button', { name: 'Close' }).last().click();
      await report.waitFor({ state: 'detached' });

      // Pasted: 2 MiB is kept out of the text area and shown by its size, with a way to clear it;
      // a text of fewer characters than the limit but more UTF-8 bytes is refused at once.
      await page.getByRole('button', { name: 'Export / Edit pack' }).click();
      await watchFrames();
      await paste(atLimit);
      await kept.waitFor();
      assert.ok((await longestStall()) < 1000, 'the page stalled on a 2 MiB paste');
      assert.match(await kept.innerText(), /Pasted text\s+2\.0 MB/);
      assert.equal(await area.inputValue(), '');
      await dialog.getByTestId('pack-clear').click();
      await kept.waitFor({ state: 'detached' });
      assert.equal(await dialog.getByTestId('pack-import').isDisabled(), true);

      const wide = `{"name":"${'ş'.repeat(packLimit / 2)}"}`;
      assert.ok(wide.length < packLimit && Buffer.byteLength(wide) > packLimit);
      await watchFrames();
      await paste(wide);
      await error.waitFor({ timeout: 5000 });
      assert.equal(await error.innerText(), 'Error: Pack too large');
      assert.ok((await longestStall()) < 1000, 'the page stalled on a paste over the limit');
      assert.equal(await area.inputValue(), '');
      assert.equal(await kept.count(), 0);

      // Dropped on the text area: a 2 MiB text is kept as a paste is, a file taken as a chosen
      // one, a file over the limit refused unread.
      const drop = (what) =>
        area.evaluate(async (el, { text, name, size }) => {
          const data = new DataTransfer();
          if (name) data.items.add(new File([size ? new Uint8Array(size).fill(32) : text], name));
          else data.setData('text/plain', text);
          el.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
        }, what);
      await watchFrames();
      await drop({ text: atLimit });
      await kept.waitFor();
      assert.ok((await longestStall()) < 1000, 'the page stalled on a 2 MiB drop');
      assert.match(await kept.innerText(), /Pasted text\s+2\.0 MB/);
      await drop({ name: 'dropped.json', text: atLimit });
      await dialog.getByText('dropped.json').waitFor();
      assert.match(await kept.innerText(), /dropped\.json\s+2\.0 MB/);
      await drop({ name: 'big.json', size: packLimit + 1 });
      await error.waitFor({ timeout: 5000 });
      assert.equal(await error.innerText(), 'Error: Pack too large');
      assert.match(await kept.innerText(), /dropped\.json/, 'a refused drop leaves the kept pack');
      assert.equal(await area.inputValue(), '');
      await dialog.getByTestId('pack-clear').click();
      await kept.waitFor({ state: 'detached' });

      // A short paste goes into the text area, as before.
      await paste('{"players": []}');
      assert.equal(await area.inputValue(), '{"players": []}');
      await dialog.getByRole('button', { name: 'Close' }).last().click();
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('never loses the text a paste or drop kept beside the area to Undo or Redo, also after a paste or key that replaced it, and never lays out more than 64 KiB', async () => {
    await session.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.host.url });
    const typed = `{"players": [${'0,'.repeat(30 * 1024 - 10)}0]}`.padEnd(60 * 1024, ' ');
    const more = ' '.repeat(10 * 1024);
    const big = `{"players": []}${' '.repeat(70 * 1024 - 15)}`;
    const kept70 = 'Pasted text 70.0 KB';
    // Each case: the area's text before, how the text comes (pasted by Ctrl+V, or dropped at the
    // end), the keys pressed in the area after it ('Paste': 10 KiB more pasted into the emptied
    // area, which takes it in place of the kept pack), and then the area's text and what is kept
    // beside it (null: nothing). Undo takes back a pack whose keeping emptied the area, and Redo
    // keeps it again; a pack kept over an empty area stays. Undo of a paste or key that replaced
    // a kept pack keeps it again, and Redo brings that paste or key back.
    const cases = [
      ['Undo', typed, 'paste', ['Control+Z'], typed, null],
      ['Redo', typed, 'paste', ['Control+Shift+Z'], '', kept70],
      ['Undo, Redo', typed, 'paste', ['Control+Z', 'Control+Shift+Z'], '', kept70],
      ['Undo, Ctrl+Y', typed, 'paste', ['Control+Z', 'Control+Y'], '', kept70],
      ['Undo twice, Redo twice', typed, 'paste', ['Control+Z', 'Control+Z', 'Control+Shift+Z', 'Control+Shift+Z'], '', kept70],
      ['Undo, Redo, Undo', typed, 'paste', ['Control+Z', 'Control+Y', 'Control+Z'], typed, null],
      ['dropped, Undo, Redo', typed, 'drop', ['Control+Z', 'Control+Shift+Z'], '', kept70],
      ['into the empty area, Undo', '', 'paste', ['Control+Z'], '', kept70],
      ['into the empty area, Undo, Redo', '', 'paste', ['Control+Z', 'Control+Shift+Z'], '', kept70],
      ['pasted over, Undo', typed, 'paste', ['Paste', 'Control+Z'], '', kept70],
      ['pasted over, Undo, Redo', typed, 'paste', ['Paste', 'Control+Z', 'Control+Shift+Z'], more, null],
      ['pasted over, Undo twice, Redo', typed, 'paste', ['Paste', 'Control+Z', 'Control+Z', 'Control+Shift+Z'], '', kept70],
      ['pasted over, Undo twice, Ctrl+Y twice, Undo', typed, 'paste', ['Paste', 'Control+Z', 'Control+Z', 'Control+Y', 'Control+Y', 'Control+Z'], '', kept70],
      ['pasted over the empty area’s pack, Undo twice, Redo', '', 'paste', ['Paste', 'Control+Z', 'Control+Z', 'Control+Shift+Z'], more, null],
      ['typed over, Undo', typed, 'paste', ['x', 'Control+Z'], '', kept70],
      ['typed over, Undo, Redo', typed, 'paste', ['x', 'Control+Z', 'Control+Shift+Z'], 'x', null],
      ['typed over, Undo twice, Redo twice', typed, 'paste', ['x', 'Control+Z', 'Control+Z', 'Control+Shift+Z', 'Control+Shift+Z'], 'x', null]
    ];
    const dialog = transfer();
    const area = dialog.getByTestId('pack-text');
    const kept = dialog.getByTestId('pack-kept');
    const keptText = async () => ((await kept.count()) ? (await kept.innerText()).replace(/\s+/g, ' ').replace(/ Clear$/, '') : null);
    const drop = (text) =>
      area.evaluate((el, t) => {
        const data = new DataTransfer();
        data.setData('text/plain', t);
        el.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      }, text);
    const seen = [];
    for (const [name, before, how, keys, wantText, wantKept] of cases) {
      await page.getByRole('button', { name: 'Export / Edit pack' }).click();
      // The area's history: a short text typed and taken out again (so that the empty area has
      // something to undo too), the text before as a paste, then the text kept beside.
      await area.focus();
      await page.keyboard.type('ab');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Backspace');
      if (before) await paste(before);
      assert.equal(await area.inputValue(), before, `${name}: the text before`);
      const added = before ? more : big;
      if (how === 'drop') await drop(added);
      else await paste(added);
      await kept.waitFor();
      await area.focus();
      const steps = [];
      // Whatever the keys: at most 64 KiB in the area, never a text the user did not have, and
      // never an empty area with nothing kept where the user had a text.
      const texts = [before, '', more, 'x'];
      let sound = true;
      for (const key of keys) {
        if (key === 'Paste') await paste(more);
        else await page.keyboard.press(key);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const text = await area.inputValue();
        const pack = await keptText();
        steps.push(`${key}: ${text.length} characters${pack ? `, ${pack} kept` : ''}`);
        sound &&= texts.includes(text) && (text !== '' || pack !== null);
      }
      const ends = (await area.inputValue()) === wantText && (await keptText()) === wantKept;
      seen.push({ name, sound, ends, steps: steps.join(' · ') });
      await dialog.getByRole('button', { name: 'Close' }).last().click();
      await dialog.waitFor({ state: 'detached' });
    }
    assert.deepEqual(seen.filter((s) => !s.sound || !s.ends), []);
    assert.deepEqual(problems, []);
  });

  it('stages a bulk plan over the filter, and re-plans instead when the player list changed', async () => {
    const rules = [{ field: 'pace', op: 'add', value: 2 }];
    const direct = await call('bulk_plan', { q: { min_ca: 100 }, rules });
    assert.ok(direct.report.edits > 0);

    await page.getByRole('button', { name: 'Bulk edit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Bulk edit' });
    assert.equal((await dialog.getByTestId('bulk-filter').innerText()).trim(), `Filter: ${total.toLocaleString()} players · CA 100-`);
    await dialog.getByTestId('bulk-field').selectOption('pace');
    await dialog.getByTestId('bulk-value').fill('2');
    await dialog.getByTestId('bulk-preview').click();
    await dialog.getByTestId('bulk-plan').waitFor();
    assert.equal(await dialog.getByTestId('bulk-edits').innerText(), direct.report.edits.toLocaleString());

    // The list is read again (a refresh raises its generation): the plan on screen is stale.
    const row = direct.staged[0].edit;
    await call('refresh_players', { identities: [{ first_name: row.first_name, last_name: row.last_name, birth: row.birth }] });
    const staged = await stagedCount();
    await dialog.getByTestId('bulk-stage').click();
    await dialog.getByText('Data changed; showing the new preview.', { exact: false }).waitFor();
    assert.equal(await stagedCount(), staged);

    await dialog.getByTestId('bulk-stage').click();
    await dialog.getByTestId('bulk-staged').waitFor();
    assert.equal(await stagedCount(), staged + direct.report.edits);
    assert.deepEqual(problems, []);
  });
});
