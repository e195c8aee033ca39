import { describe, expect, it } from 'vitest';
import { effectiveRefDate, isValidDateText } from './dates';

describe('date texts', () => {
  it.each([
    ['2027-02-29', false],
    ['2028-02-29', true],
    ['1900-02-29', false],
    ['2000-02-29', true],
    ['2027-6-1', true],
    ['  2026-09-01 ', true],
    ['2026-13-01', false],
    ['2026-04-31', false],
    ['2026-00-10', false],
    ['12026-01-01', false],
    ['2026/01/01', false],
    ['', false]
  ])('%j valid: %s', (text, valid) => {
    expect(isValidDateText(text)).toBe(valid);
  });

  it('counts a reference date only with a source and a valid text, trimmed', () => {
    expect(effectiveRefDate(' 2026-09-01 ', 'user')).toBe('2026-09-01');
    expect(effectiveRefDate('2026-09-01', 'none')).toBeNull();
    expect(effectiveRefDate('2026-02-30', 'memory')).toBeNull();
  });
});
