import { describe, expect, it } from 'vitest';
import { nameCover } from './name_cover';

describe('the sticky name column’s cover', () => {
  it('reaches to the start of the first column not under it, and no further', () => {
    // Name 200, then columns of 44, 92 and 90: they start at 222, 274, 374 and end at 472.
    const widths = [44, 92, 90];
    const cases: [number, number, string][] = [
      [0, 0, 'not scrolled'],
      [10, 42, 'within the first column'],
      [52, 0, 'on the second column’s start'],
      [53, 99, 'just past it'],
      [150, 2, 'in the gap before the third column'],
      [200, 50, 'within the last column'],
      [400, 0, 'past the last column']
    ];
    for (const [left, cover, what] of cases) expect(nameCover(left, 200, widths), what).toBe(cover);
  });
});
