import { describe, expect, it } from 'vitest';
import { deltaText, deltaTone, fairGeometry, type FairAnswer } from './fair';

const base: FairAnswer = {
  label: 'overpaid', fair_wage: 1000, delta_pct: 12.25, pool_size: 30,
  wage_min: 0, wage_q1: 250, wage_median: 500, wage_q3: 750, wage_max: 1000
};

describe('fair wage', () => {
  it('places the box, the tick and the marker, all at 50 when min equals max', () => {
    expect(fairGeometry(base, 2000)).toEqual({ boxLeft: 25, boxWidth: 50, median: 50, marker: 100 });
    const flat = { ...base, wage_min: 7, wage_q1: 7, wage_median: 7, wage_q3: 7, wage_max: 7 };
    expect(fairGeometry(flat, 7)).toEqual({ boxLeft: 50, boxWidth: 0, median: 50, marker: 50 });
    expect(fairGeometry(base, 0)).toBeNull();
    expect(fairGeometry({ ...base, label: 'odd' }, 500)).toBeNull();
  });
  it('writes the delta and picks its tone at the edges', () => {
    expect(deltaText(base)).toBe('+12.3%');
    expect(deltaText({ ...base, label: 'x' })).toBe('-');
    expect([25, 25.1, -25.1, null].map(deltaTone)).toEqual(['ok', 'warn', 'info', 'ok']);
  });
});

import { profile, projectedYear, type ProjectionAnswer } from './projection';

describe('projected profile', () => {
  const year = (y: number, finishing: number) => ({ year: y, age: 20 + y, ca: 100 + y, attrs: [finishing, 12], groups: {} });
  const answer: ProjectionAnswer = {
    scenarios: { optimistic: [], realistic: [year(1, 11.6), year(3, 12.5), year(5, 14)], pessimistic: [] },
    attr_order: ['finishing', 'passing'],
    current: [12, 12]
  };
  it('takes the year at the horizon and lists unchanged attributes only when asked', () => {
    expect(projectedYear(answer.scenarios.realistic, 3)?.year).toBe(3);
    expect(projectedYear(answer.scenarios.realistic, 2)?.year).toBe(1);
    const y1 = projectedYear(answer.scenarios.realistic, 1);
    expect(profile(answer, y1, false, false)).toEqual([]);
    expect(profile(answer, y1, false, true)[0].lines).toEqual([
      { attr: 'finishing', now: 12, then: 12, delta: 0 },
      { attr: 'passing', now: 12, then: 12, delta: 0 }
    ]);
    expect(profile(answer, projectedYear(answer.scenarios.realistic, 3), false, false)[0].lines)
      .toEqual([{ attr: 'finishing', now: 12, then: 13, delta: 1 }]);
  });
});
