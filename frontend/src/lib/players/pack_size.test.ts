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
