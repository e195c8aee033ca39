import { describe, expect, it } from 'vitest';
import { reveal, step, type Extent } from './chip_scroll';

// Five chips of 90 px with 6 px between them, in a view of 200 px: 474 px of content.
const chips: Extent[] = [0, 1, 2, 3, 4].map((i) => ({ left: i * 96, right: i * 96 + 90 }));
const width = 200;
const max = 474 - width;
const whole = (c: Extent, at: number) => c.left >= at - 0.5 && c.right <= at + width + 0.5;

describe('the chip strip', () => {
  it('brings every chip whole into view step by step, forward and back, and stops at the ends', () => {
    for (const direction of [1, -1] as const) {
      let at = direction > 0 ? 0 : max;
      const shown = new Set<number>();
      const positions = [at];
      for (let i = 0; i < 10; i++) {
        chips.forEach((c, n) => whole(c, at) && shown.add(n));
        at = step(chips, at, width, max, direction);
        positions.push(at);
      }
      expect([...shown].sort(), `direction ${direction}`).toEqual([0, 1, 2, 3, 4]);
      expect(positions.at(-1)).toBe(direction > 0 ? max : 0);
      // Each step moves one way only.
      for (let i = 1; i < positions.length; i++) expect(Math.sign(positions[i] - positions[i - 1]) * direction).toBeGreaterThanOrEqual(0);
    }
    // With fractional edges, a position that the engine keeps as a whole pixel still shows the
    // chip whole, and the next step moves on (WebKit drops the fraction of a scroll position).
    const fractional = chips.map((c) => ({ left: c.left + 0.4, right: c.right + 0.6 }));
    let at = 0;
    for (let i = 0; i < chips.length && at < max; i++) {
      const next = Math.trunc(step(fractional, at, width, max, 1));
      expect(next, `step ${i}`).toBeGreaterThan(at);
      at = next;
    }
    expect(at).toBe(max);
    // From a position between chips, forward shows the chip cut at the right edge whole.
    expect(step(chips, 50, width, max, 1)).toBe(chips[2].right - width);
    expect(step(chips, 50, width, max, -1)).toBe(chips[0].left);
  });

  it('shows a focused chip whole with the least move, and the end of a chip wider than the view', () => {
    const cases: [Extent, number, number][] = [
      [chips[0], 0, 0],
      [chips[2], 0, chips[2].right - width],
      [chips[1], 150, chips[1].left],
      [chips[3], 200, 200],
      [{ left: 10, right: 300 }, 0, 100],
      [chips[4], 0, max]
    ];
    for (const [chip, at, to] of cases) expect(reveal(chip, at, width, max), JSON.stringify([chip, at])).toBe(to);
  });
});
