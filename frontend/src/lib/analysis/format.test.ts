import { describe, expect, it } from 'vitest';
import {
  gapYears, horizon, nextSort, percent, positionsText, radarFilter, roundHalfUp, shortMoney,
  similarFilter, sortRows
} from './format';

describe('number formats', () => {
  it('rounds half up, also below zero', () => {
    expect([2.5, -2.5, 1.45].map((x) => roundHalfUp(x))).toEqual([3, -2, 1]);
    expect(roundHalfUp(12.25, 1)).toBe(12.3);
  });

  it('writes short money', () => {
    const cases: [number | null, string][] = [
      [null, '-'], [950, '950'], [999.5, '1000'], [12_345, '12K'], [1_250_000, '1.3M'],
      [2_000_000, '2M'], [15_400_000, '15M'], [-1_250_000, '-1.2M']
    ];
    for (const [v, text] of cases) expect(shortMoney(v), String(v)).toBe(text);
  });

  it('writes a similarity as a clamped whole percentage', () => {
    expect([0.8, 63.4, 120, 1, -0.2, null].map((v) => percent(v))).toEqual(['80%', '63%', '100%', '100%', '0%', '-']);
  });

  it('lists the positions rated at least 15, natural ones first', () => {
    const r = Array(15).fill(1);
    r[12] = 20; // ST
    r[3] = 16; // D(C)
    r[10] = 20; // AM(C)
    expect(positionsText(r)).toBe('AM(C), ST, D(C)');
    expect(positionsText([])).toBe('-');
  });
});

describe('requests', () => {
  const none = { ageMin: '', ageMax: '', caMin: '', valueMax: '', wageMax: '', cheaperOnly: false };

  it('sends only the similar keys that are set, whole and inside their ranges', () => {
    expect(similarFilter(none)).toEqual({});
    expect(similarFilter({ ...none, ageMin: '12.5', ageMax: '-3', caMin: 'x', valueMax: ' 1e6 ', wageMax: '2500.4', cheaperOnly: true }))
      .toEqual({ age_min: 13, value_max: 1_000_000, wage_max: 2500, cheaper_only: true });
  });

  it('rounds a fractional bound inward and keeps each inside the command range', () => {
    const cases: [Partial<typeof none>, Record<string, number>][] = [
      [{ ageMax: '20.5' }, { age_max: 20 }],
      [{ caMin: '150.2' }, { ca_min: 151 }],
      [{ caMin: '220' }, { ca_min: 220 }],
      [{ caMin: '999' }, { ca_min: 255 }],
      [{ ageMin: '1e9' }, { age_min: 200 }],
      [{ valueMax: '1000.9' }, { value_max: 1000 }],
      [{ wageMax: '1e30' }, { wage_max: Number.MAX_SAFE_INTEGER }]
    ];
    for (const [given, sent] of cases) expect(similarFilter({ ...none, ...given }), JSON.stringify(given)).toEqual(sent);
  });

  it('builds the radar filter', () => {
    expect(radarFilter({ club: ' ', nation: '', group: 'X', origin: 'all', since: '' })).toEqual({ limit: 200 });
    expect(radarFilter({ club: ' A ', nation: 'ENG', group: 'MID', origin: 'regen', since: '7' }))
      .toEqual({ limit: 200, club: 'A', nation: 'ENG', group: 'MID', origin: 'regen', since_snapshot: 7 });
  });

  it('keeps horizons whole and in range', () => {
    expect(['3', 2.5, 6, -1, 'x'].map(gapYears)).toEqual([3, 0, 0, 0, 0]);
    expect([0, 'x', 2.9, 9, -4].map(horizon)).toEqual([3, 3, 2, 5, 1]);
  });
});

describe('table sort', () => {
  const rows = [
    { name: 'b', club: null, age: 20 },
    { name: 'a', club: 'Z', age: 20 },
    { name: 'c', club: 'A', age: 18 }
  ];
  it('puts missing values last both ways and keeps ties in answer order', () => {
    expect(sortRows(rows, { key: 'club', desc: false }).map((r) => r.name)).toEqual(['c', 'a', 'b']);
    expect(sortRows(rows, { key: 'club', desc: true }).map((r) => r.name)).toEqual(['a', 'c', 'b']);
    expect(sortRows(rows, { key: 'age', desc: true }).map((r) => r.name)).toEqual(['b', 'a', 'c']);
    expect(sortRows(rows, { key: null, desc: true })).toEqual(rows);
  });
  it('flips on the same key; a new key starts descending except name', () => {
    expect(nextSort({ key: 'age', desc: true }, 'age')).toEqual({ key: 'age', desc: false });
    expect(nextSort({ key: 'age', desc: true }, 'name')).toEqual({ key: 'name', desc: false });
    expect(nextSort({ key: null, desc: true }, 'ca')).toEqual({ key: 'ca', desc: true });
  });
});
