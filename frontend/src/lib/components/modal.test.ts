import { describe, expect, it } from 'vitest';
import { cycleTarget } from './modal';

describe('Tab inside an open dialog', () => {
  it.each([
    ['Tab on the last element wraps to the first', 4, 3, false, 0],
    ['Shift+Tab on the first element wraps to the last', 4, 0, true, 3],
    ['Tab in the middle is the browser’s own move', 4, 1, false, null],
    ['Shift+Tab in the middle is the browser’s own move', 4, 2, true, null],
    ['focus outside the elements (on the panel): Tab goes to the first', 4, -1, false, 0],
    ['focus outside the elements: Shift+Tab goes to the last', 4, -1, true, 3],
    ['a single element keeps the focus either way', 1, 0, true, 0],
    ['nothing to focus: the panel keeps it', 0, -1, false, 'panel']
  ])('%s', (_, count, index, back, want) => {
    expect(cycleTarget(count, index, back)).toBe(want);
  });
});
