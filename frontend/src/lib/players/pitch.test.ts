import { describe, expect, it } from 'vitest';
import { buildQuery, defaultFilter } from './filter';
import { compactTextColour, cycleFilter, levelOf, pillShape, pitchDots, positionPills, ratingsOf } from './pitch';

describe('position levels and the filter cycle', () => {
  it.each([
    [25, 'natural'], [20, 'natural'], [19, 'accomplished'], [15, 'accomplished'],
    [14, 'competent'], [10, 'competent'], [9, 'inactive'], [0, 'inactive']
  ] as const)('rating %i is %s', (rating, level) => {
    expect(levelOf(rating)).toBe(level);
  });

  it('cycles a dot off → 10 → 15 → 20 → off, and a stray level starts again at 10', () => {
    const seen: (number | undefined)[] = [];
    let value: Record<string, number> = { GK: 20 };
    for (let i = 0; i < 4; i++) {
      value = cycleFilter(value, 'ST');
      seen.push(value.ST);
    }
    expect(seen).toEqual([10, 15, 20, undefined]);
    expect('ST' in value).toBe(false);
    expect(value.GK).toBe(20);
    expect(cycleFilter({ ST: 12 }, 'ST')).toEqual({ ST: 10 });
  });

  it('sends only the levels 10, 15 and 20, in position-code order, and SW although it has no dot', () => {
    const q = buildQuery({ ...defaultFilter(), posValue: { ST: 20, SW: 15, GK: 12, 'D(C)': 10 }, posMode: 'any' }, null, 0);
    expect(q.position_min).toEqual([{ code: 'SW', min: 15 }, { code: 'D(C)', min: 10 }, { code: 'ST', min: 20 }]);
    expect(q.position_mode).toBe('any');
    expect(pitchDots.map((d) => d.code)).not.toContain('SW');
    expect(pitchDots.find((d) => d.code === 'ST')).toEqual({ code: 'ST', x: 176, y: 65 });
  });
});

describe('a player row shown on the map', () => {
  const row = [1, 0, 12, 20, 12, 18, 5, 20, 5, 9, 16, 9, 11, 3, 3];

  it('reads 15 ratings, or zeros from a missing or short list', () => {
    expect(ratingsOf(row)).toEqual(row);
    expect(ratingsOf(null)).toEqual(Array(15).fill(0));
    expect(ratingsOf([20, 20])).toEqual(Array(15).fill(0));
  });

  it('lists pills of 10 or more, highest first, equal ratings in position-code order', () => {
    expect(positionPills(row).map((p) => `${p.code} ${p.rating} ${p.level}`)).toEqual([
      'D(C) 20 natural', 'DM 20 natural', 'M(C) 18 accomplished', 'AM(C) 16 accomplished',
      'D(L) 12 competent', 'D(R) 12 competent', 'ST 11 competent'
    ]);
  });

  it('labels an inactive pill with its code alone and colours an inactive compact dot by the scale', () => {
    expect(pillShape('ST', 18)).toEqual({ label: 'ST 18', width: 10 + 4.4 * 5 });
    expect(pillShape('AM(L)', 4)).toEqual({ label: 'AM(L)', width: 10 + 4.4 * 5 });
    expect(compactTextColour(4)).toBe('var(--v1)');
    expect(compactTextColour(8)).toBe('var(--v2)');
    expect(compactTextColour(20)).toBe('var(--bg)');
  });
});
