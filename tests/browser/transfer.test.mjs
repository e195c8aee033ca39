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
