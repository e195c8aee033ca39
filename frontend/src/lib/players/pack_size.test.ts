import { describe, expect, it } from 'vitest';
import { PackDraft } from './pack_draft.svelte';
import { inlineLimitBytes, packFit, packLimitBytes, utf8Length } from './pack_size';

describe('edit-pack sizes', () => {
  it.each([
    ['ascii', 'players'],
    ['two-byte letters', 'Şükrü Çağlar'],
    ['three-byte signs', '–…€'],
    ['a surrogate pair', 'a😀b'],
    ['a lone surrogate', 'a\ud800b'],
    ['a low surrogate first', '\udc00\ud83d\ude00']
  ])('counts UTF-8 bytes as the encoder does: %s', (_, text) => {
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
  });

  it.each([
    [inlineLimitBytes, 'inline'],
    [inlineLimitBytes + 1, 'kept'],
    [packLimitBytes, 'kept'],
    [packLimitBytes + 1, 'too_large']
  ])('places a pack of %i bytes: %s', (bytes, fit) => {
    expect(packFit(bytes)).toBe(fit);
  });
});

describe('the pack to import', () => {
  const unreadable = (size: number) => ({
    name: 'big.json',
    size,
    text: () => Promise.reject(new Error('read'))
  });

  it('refuses a file over the limit without reading it, and keeps one within it', async () => {
    const draft = new PackDraft();
    await expect(draft.choose(unreadable(packLimitBytes + 1))).resolves.toBe(false);
    draft.typed = '{"a": 1}';
    await draft.choose({ name: 'pack.json', size: 8, text: async () => '{"b": 2}' });
    expect([draft.kept?.name, draft.typed, draft.text]).toEqual(['pack.json', '', '{"b": 2}']);
  });

  const nothingSelected = { start: 0, end: 0 };

  it('judges a paste by its UTF-8 bytes, and lets a short paste replace a kept pack', () => {
    const draft = new PackDraft();
    expect(draft.paste('ş'.repeat(packLimitBytes / 2 + 1), nothingSelected)).toBe('too_large');
    expect(draft.kept).toBeNull();
    const long = 'x'.repeat(inlineLimitBytes + 1);
    expect(draft.paste(long, nothingSelected)).toBe('kept');
    expect([draft.kept?.bytes, draft.text]).toEqual([inlineLimitBytes + 1, long]);
    expect(draft.paste('{}', nothingSelected)).toBe('inline');
    draft.changed('insertFromPaste', '{}');
    expect(draft.kept).toBeNull();
  });

  // Pastes that add up: the area's text with its selection replaced by the paste is what counts.
  const KiB = 1024;
  const held = 'a'.repeat(60 * KiB);
  const wide = 'ş'.repeat((packLimitBytes - held.length) / 2 + 1);
  it.each([
    ['a paste of 60 KiB after 60 KiB', held, [held.length, held.length], 'b'.repeat(60 * KiB), 'kept', held + 'b'.repeat(60 * KiB)],
    ['a paste over a selection', `[${'a'.repeat(40 * KiB)}]`, [1, 40 * KiB + 1], 'b'.repeat(70 * KiB), 'kept', `[${'b'.repeat(70 * KiB)}]`],
    ['a paste over the whole text', held, [0, held.length], 'b'.repeat(10 * KiB), 'inline', null],
    ['a paste that takes the text past the limit', held, [held.length, held.length], wide, 'too_large', null],
    ['the same paste over the whole text', held, [0, held.length], wide, 'kept', wide]
  ] as [string, string, [number, number], string, string, string | null][])('%s', (_, area, [start, end], pasted, fit, kept) => {
    const draft = new PackDraft();
    draft.typed = area;
    expect(draft.paste(pasted, { start, end })).toBe(fit);
    expect(draft.kept?.text ?? null).toBe(kept);
    expect(draft.typed).toBe(kept === null ? area : '');
  });
});

// Undo and Redo in the text area after a pack was kept beside it. The area here is a stand-in
// with a history of its texts, as the web view keeps one: emptying it through that history is a
// step that Undo takes back. What the draft answers to `beforeinput` decides whether the step runs.
describe('a kept pack under Undo and Redo', () => {
  type Key = 'undo' | 'redo' | 'type';
  function area(text: string, canStep: boolean) {
    const past: string[] = [];
    const future: string[] = [];
    const type = (typed: string) => {
      past.push(draft.typed);
      future.length = 0;
      draft.typed = typed;
      draft.changed('insertText', typed);
    };
    const draft: PackDraft = new PackDraft({
      empty: () => {
        if (!canStep) return false;
        past.push(draft.typed);
        draft.typed = '';
        draft.changed('deleteContentBackward', '');
        return true;
      },
      endStep: () => {},
      type
    });
    draft.typed = text;
    const press = (key: Key) => {
      if (key === 'type') return type(draft.typed + 'x');
      const [from, to] = key === 'undo' ? [past, future] : [future, past];
      if (draft.historyAsked(key, draft.typed) === 'stop' || from.length === 0) return;
      to.push(draft.typed);
      draft.typed = from.pop()!;
      draft.changed(key === 'undo' ? 'historyUndo' : 'historyRedo', draft.typed);
    };
    return { draft, press };
  }

  const before = 'a'.repeat(60 * 1024);
  const pasted = (text: string) => 'b'.repeat((text ? 10 : 70) * 1024);
  it.each([
    ['Undo takes the paste back', before, true, ['undo'], before, false],
    ['Redo keeps it again', before, true, ['undo', 'redo'], '', true],
    ['Redo with nothing undone leaves it', before, true, ['redo'], '', true],
    ['Undo, Redo, Undo', before, true, ['undo', 'redo', 'undo'], before, false],
    ['typing after Undo: Redo has nothing to keep', before, true, ['undo', 'type', 'undo', 'redo'], before + 'x', false],
    ['typed over: Undo keeps it again', before, true, ['type', 'undo'], '', true],
    ['typed over: Undo twice, Redo twice brings the typing back', before, true, ['type', 'undo', 'undo', 'redo', 'redo'], 'x', false],
    ['typed over the pack of an empty area: Undo keeps it again', '', true, ['type', 'undo', 'undo'], '', true],
    ['kept over an empty area: Undo leaves it', '', true, ['undo'], '', true],
    ['an area that could not be emptied through its history: Undo leaves it', before, false, ['undo', 'redo'], '', true]
  ] as [string, string, boolean, Key[], string, boolean][])('%s', (_, text, canStep, keys, areaAfter, kept) => {
    const { draft, press } = area(text, canStep);
    expect(draft.paste(pasted(text), { start: text.length, end: text.length })).toBe('kept');
    for (const key of keys) press(key);
    expect([draft.typed.length, draft.kept !== null]).toEqual([areaAfter.length, kept]);
    if (kept) expect(draft.text).toBe(text + pasted(text));
  });
});
