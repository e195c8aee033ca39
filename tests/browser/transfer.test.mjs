// The export and edit-pack dialog and the bulk edit dialog against the headless host and the game
// simulator: a CSV export holds one line per player of the grid's result, an edit pack exported,
// changed and imported again stages its change (shown in the staging bar and the import report),
// a pack of any size is taken without laying it out, Undo and Redo of the edit-pack text walk the
// states a plain text area walks (a text over 64 KiB kept beside the area), and a bulk plan
// previewed and staged adds its edits to the staging list, while a plan made before the player
// list changed stages nothing. One game at a time (run in a PID namespace).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { copyText, invokeFromPage, longestPageStall, openSession, pasteInto, watchPageFrames } from './browser.mjs';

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

  // Undo and Redo of the edit-pack text, judged after every step of each sequence against a plain
  // text area given the same keys: ours shows the plain area's text, in the area or kept beside it
  // (by its name and size), and Undo or Redo never leave more than 64 KiB in the area. The plain
  // area has a page of its own, as a page's text areas share one editing history. Where ours had a
  // pack kept, the plain area's text is selected (Ctrl+A) before a change, which takes the pack's
  // place in ours, and a deletion key is not given to it (ours' area is empty); Clear is a cut of
  // the whole text there, a chosen file the whole text replaced by its text, and a drop a paste (a
  // drop made by script is not taken by a plain text area). No sequence redoes past a Redo that
  // emptied the plain area (Chromium's text area then redoes nothing more), types on an empty last
  // line or after a deletion that emptied the area (it ends its typing step after the first
  // character there), or presses End, or ArrowRight in a text of more than one line, at the end of
  // the text (it ends its typing step there, though the caret stays).
  it('walks the edit-pack text’s states with Undo and Redo as a plain text area does, keeping beside the area what is over 64 KiB', async () => {
    await session.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.host.url });
    const KiB = 1024;
    const block = (kib, c) => c.repeat(kib * KiB);
    const [undo, redo, ctrlY] = ['Control+Z', 'Control+Shift+Z', 'Control+Y'];
    const typed = (text) => [...text];
    const times = (n, key) => Array(n).fill(key);
    const insert60 = { insert: block(60, 'a') };
    // Each sequence: its name and its steps (a key, a character typed, { insert } for a text typed
    // as one input, { paste }, { drop }, { file }, 'Clear', or { held } for Ctrl and a key held
    // down, the key's press repeated).
    const sequences = [
      ['a pack kept over a kept pack, and the keys held', [insert60, { paste: block(10, 'b') }, { paste: block(75, 'c') }, ...times(4, undo), ...times(3, redo), ctrlY, undo, ctrlY, { held: 'z', times: 3 }, { held: 'y', times: 2 }]],
      ['two kept packs with an inline paste between', [insert60, { paste: block(10, 'b') }, { paste: block(10, 'd') }, { paste: block(80, 'e') }, ...times(4, undo), ...times(4, redo)]],
      ['typed after an inline paste in a pack’s place', [insert60, { paste: block(10, 'b') }, { paste: block(10, 'd') }, ...typed('x'), ...times(3, undo), ...times(4, redo)]],
      ['“c3c” typed over a kept pack', [insert60, { paste: block(10, 'b') }, ...typed('c3c'), ...times(4, undo), ...times(4, redo)]],
      ['“x1x” typed into the empty area', [...typed('x1x'), undo, redo, undo, ctrlY]],
      ['dropped, then pasted over', [insert60, { drop: block(10, 'b') }, undo, redo, undo, ctrlY, { paste: block(10, 'd') }, undo, undo, ctrlY, ctrlY, undo]],
      ['kept over the empty area, then pasted over', [...typed('ab'), 'Backspace', 'Backspace', { paste: block(70, 'c') }, undo, redo, { paste: block(10, 'd') }, undo, undo, redo, redo, ...times(4, undo)]],
      ['Clear, then typed', [insert60, { paste: block(10, 'b') }, 'Clear', ...typed('xy'), ...times(4, undo), ...times(3, ctrlY), ...typed('z'), ...times(3, undo)]],
      ['a chosen file, typed over', [...typed('ab'), { file: block(3, 'f') }, ...typed('x'), undo, undo, redo, redo, 'Control+A', { file: block(70, 'g') }, undo, redo]],
      ['typing and deletions by key, with Enter', [...typed('z'), 'Home', ...typed('abc'), 'Enter', ...typed('de'), 'Backspace', 'Backspace', ...typed('f'), 'Backspace', ...typed('gh'), 'ArrowLeft', 'Delete', 'Backspace', ...typed('ij'), 'Home', ...typed('k'), ...times(9, undo), ...times(9, redo)]],
      ['deletions by word and over a selection', [...typed('ab cd'), 'ArrowRight', ...typed(' ef'), 'Control+Backspace', 'Backspace', ...typed('g'), 'Home', 'Control+Delete', 'Delete', 'Shift+End', ...typed('hij'), 'Shift+ArrowLeft', 'Control+X', ...typed('k'), ...times(7, undo), ...times(7, redo)]],
      ['typed past 64 KiB, then pasted and undone', [{ paste: block(64, 'a').slice(1) }, ...typed('xy'), { paste: 'z' }, undo, undo, redo, ...typed('q'), undo, undo, redo, redo]]
    ];

    const dialog = transfer();
    const area = dialog.getByTestId('pack-text');
    const kept = dialog.getByTestId('pack-kept');
    const keptText = async () => ((await kept.count()) ? (await kept.innerText()).replace(/\s+/g, ' ').replace(/ Clear$/, '') : null);
    const frames = (p) => p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const isChange = (step) => (typeof step === 'object' && !step.held) || step.length === 1;
    const hold = async (p, { held, times }) => {
      await p.keyboard.down('Control');
      for (let i = 0; i < times; i++) await p.keyboard.down(held);
      await p.keyboard.up(held);
      await p.keyboard.up('Control');
    };
    const isDeletion = (step) => /^(Control\+)?(Backspace|Delete)$/.test(step);
    const label = (step) => (typeof step === 'string' ? step : step.held ? `Control+${step.held} held, ${step.times} presses` : `${Object.keys(step)[0]} ${Object.values(step)[0].length}`);
    const bytes = (text) => Buffer.byteLength(text);
    const describe = (text) => (text === '' ? 'empty' : `${bytes(text)} bytes, “${text.slice(0, 3)}…${text.slice(-3)}”`);
    const sizeText = (n) => `${(n / KiB).toFixed(1)} KB`;

    // Ours: the area's text and what is kept beside it after each step.
    const runOurs = async (steps) => {
      await page.getByRole('button', { name: 'Export / Edit pack' }).click();
      await area.focus();
      const seen = [];
      for (const step of steps) {
        if (step === 'Clear') {
          await dialog.getByTestId('pack-clear').click();
          await area.focus();
        } else if (step.held) await hold(page, step);
        else if (step.insert) await page.keyboard.insertText(step.insert);
        else if (step.paste) await paste(step.paste);
        else if (step.drop)
          await area.evaluate((el, t) => {
            const data = new DataTransfer();
            data.setData('text/plain', t);
            el.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
          }, step.drop);
        else if (step.file) {
          await dialog.getByTestId('pack-file').setInputFiles({ name: 'pack.json', mimeType: 'application/json', buffer: Buffer.from(step.file) });
          await kept.filter({ hasText: sizeText(bytes(step.file)) }).waitFor();
          await area.focus();
        } else await page.keyboard.press(step);
        await frames(page);
        seen.push({ text: await area.inputValue(), kept: await keptText() });
      }
      await dialog.getByRole('button', { name: 'Close' }).last().click();
      await dialog.waitFor({ state: 'detached' });
      return seen;
    };

    // The plain area's text after each step, given the same keys as ours.
    const runPlain = async (steps, ours) => {
      const plain = await session.browser.context.newPage();
      try {
        await plain.setContent('<textarea></textarea>');
        const plainArea = plain.locator('textarea');
        await plainArea.focus();
        const plainPaste = async (text) => {
          await copyText(page, text);
          await plain.keyboard.press('Control+V');
        };
        const seen = [];
        for (const [i, step] of steps.entries()) {
          const packBefore = i > 0 && ours[i - 1].kept !== null;
          if ((packBefore && isChange(step)) || step.file !== undefined || step === 'Clear') await plain.keyboard.press('Control+A');
          if (step === 'Clear') await plain.keyboard.press('Control+X');
          else if (step.held) await hold(plain, step);
          else if (step.insert) await plain.keyboard.insertText(step.insert);
          else if (typeof step === 'object') await plainPaste(step.paste ?? step.drop ?? step.file);
          else if (!(packBefore && isDeletion(step))) await plain.keyboard.press(step);
          await frames(plain);
          seen.push(await plainArea.inputValue());
        }
        return seen;
      } finally {
        await plain.close();
      }
    };

    const faults = [];
    for (const [name, steps] of sequences) {
      const ours = await runOurs(steps);
      const plain = await runPlain(steps, ours);
      for (const [i, step] of steps.entries()) {
        const { text, kept: pack } = ours[i];
        const want = plain[i];
        const keptAs = `${step.file !== undefined || /^pack\.json /.test(pack ?? '') ? 'pack.json' : 'Pasted text'} ${sizeText(bytes(want))}`;
        const fault =
          pack === null
            ? text !== want && `the area holds ${describe(text)}`
            : (text !== '' || pack !== keptAs || (bytes(want) <= 64 * KiB && !pack.startsWith('pack.json'))) && `kept: ${pack}, the area ${describe(text)}`;
        const tooMuch = ([undo, redo, ctrlY].includes(step) || step.held) && text !== ours[i - 1]?.text && bytes(text) > 64 * KiB && `${describe(text)} put into the area`;
        if (fault || tooMuch) {
          faults.push(`${name}, step ${i + 1} (${label(step)}): ${tooMuch || fault} where the plain area holds ${describe(want)}`);
          break;
        }
      }
    }
    assert.deepEqual(faults, []);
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
