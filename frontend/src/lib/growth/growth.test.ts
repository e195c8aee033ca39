import { describe, expect, it } from 'vitest';
import { defaultPair, diffQuery, keptPair, pageCount, sortedSnapshots, teamText, type Snapshot } from './growth';

const snap = (id: number, taken_at: number): Snapshot =>
  ({ id, name: 's' + id, taken_at, game_date: null, build: 'b', players: 1, auto: false });

describe('snapshot pair', () => {
  it('defaults to the two newest and keeps a pair only while both are listed', () => {
    const sorted = sortedSnapshots([snap(1, 10), snap(3, 30), snap(2, 30)]);
    expect(sorted.map((s) => s.id)).toEqual([3, 2, 1]);
    expect(defaultPair(sorted)).toEqual({ a: 2, b: 3 });
    expect(defaultPair(sorted.slice(0, 1))).toEqual({ a: null, b: null });
    expect(keptPair({ a: 1, b: 3 }, sorted)).toEqual({ a: 1, b: 3 });
    expect(keptPair({ a: 9, b: 3 }, sorted)).toEqual({ a: 2, b: 3 });
  });
});

describe('diff query and pages', () => {
  const base = { tab: 'added' as const, text: ' ', team: '', minCa: '', sort: 'ca_delta', desc: true, page: 2 };
  it('sends the page offset and only the filters that are set, the CA change on every tab', () => {
    expect(diffQuery(base)).toEqual({ tab: 'added', desc: true, offset: 400, limit: 200, sort: 'ca_delta' });
    expect(diffQuery({ ...base, text: ' Ada ', team: 'X', minCa: '4.7', page: -1 }))
      .toEqual({ tab: 'added', desc: true, offset: 0, limit: 200, text: 'Ada', team: 'X', min_ca_delta: 4, sort: 'ca_delta' });
    expect(diffQuery({ ...base, minCa: '0' }).min_ca_delta).toBeUndefined();
    expect(diffQuery({ ...base, minCa: '1e30' }).min_ca_delta).toBe(255);
  });
  it('counts pages of 200, at least one', () => {
    expect([401, 400, 0, undefined].map(pageCount)).toEqual([3, 2, 1, 1]);
  });
  it('writes one team when unchanged, else both with a dash for a missing side', () => {
    expect(teamText('A', 'A')).toBe('A');
    expect(teamText('A', null)).toBe('A → —');
  });
});
