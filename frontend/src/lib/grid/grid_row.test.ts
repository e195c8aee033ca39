import { describe, expect, it } from 'vitest';
import { mayOverflow } from './grid_row';

describe('mayOverflow', () => {
  // The cells hold text of known worst-case width: short numbers never clip, names may.
  it.each([
    ['', 48, false],
    ['199', 48, false], // three-digit CA in its 48 px column
    ['2001-05-17', 92, false], // a birth date
    ['€12,500,000', 110, false],
    ['FC Barcelona', 140, true], // 12 letters at up to an em each
    ['Ajax', 140, false],
    ['ST (C)', 150, false],
    ['AM (RLC), ST (C)', 150, true]
  ])('%j in %i px: %s', (text, width, expected) => {
    expect(mayOverflow(text, width)).toBe(expected);
  });
});
