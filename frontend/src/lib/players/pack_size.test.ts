import { describe, expect, it } from 'vitest';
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
