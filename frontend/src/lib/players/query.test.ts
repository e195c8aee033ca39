import { describe, expect, it } from 'vitest';
import { readBound, abilityBound, ageBound, moneyBound } from './bounds';
import { buildQuery, chips, clearFilters, defaultFilter, paddedDate, presetDates, sortClick } from './filter';
import { neededRead } from '$lib/grid/grid_window';
import { groupColumns, attributeGroups } from './columns';

describe('the search query built from the filters', () => {
  it('sends every key in order, with the defaults as nulls', () => {
    const q = buildQuery(defaultFilter(), null, 0);
    expect(Object.keys(q)).toEqual([
      'text', 'min_age', 'max_age', 'ref_date', 'team', 'free_agents_only', 'position_min',
      'position_mode', 'min_ca', 'max_ca', 'min_pa', 'max_pa', 'end_from', 'end_to', 'wage_min',
      'wage_max', 'fee_min', 'fee_max', 'est_value_min', 'est_value_max', 'release', 'attrs',
      'sort_by', 'desc', 'offset', 'limit'
    ]);
    expect(q).toMatchObject({ text: null, team: null, position_min: null, release: null, attrs: [], limit: 120 });
  });

  it('keeps the text untrimmed, trims the team and drops a blank one', () => {
    const f = { ...defaultFilter(), text: ' ann ', team: '  ' };
    expect(buildQuery(f, null, 0)).toMatchObject({ text: ' ann ', team: null });
    expect(buildQuery({ ...f, team: ' Ajax ' }, null, 0).team).toBe('Ajax');
  });

  it('sends dates zero-padded and drops invalid ones', () => {
    const f = defaultFilter();
    f.cf = { ...f.cf, endFrom: '2027-6-1', endTo: '2027-02-30' };
    const q = buildQuery(f, ' 27-1-5 ', 0);
    expect(q).toMatchObject({ end_from: '2027-06-01', end_to: null, ref_date: '0027-01-05' });
    expect(paddedDate('nonsense')).toBeNull();
  });

  it('sends the position levels 10, 15 and 20 in position order, and the mode only with them', () => {
    const f = { ...defaultFilter(), posValue: { ST: 15, GK: 20, SW: 10, DM: 12 }, posMode: 'any' as const };
    expect(buildQuery(f, null, 0)).toMatchObject({
      position_min: [{ code: 'GK', min: 20 }, { code: 'SW', min: 10 }, { code: 'ST', min: 15 }],
      position_mode: 'any'
    });
    expect(buildQuery({ ...f, posValue: { DM: 12 } }, null, 0)).toMatchObject({ position_min: null, position_mode: null });
  });

  it('sends an emptied attribute bound as null', () => {
    const f = { ...defaultFilter(), filters: [{ name: 'pace', min: null, max: 20 }] };
    expect(buildQuery(f, null, 240).attrs).toEqual([{ name: 'pace', min: null, max: 20 }]);
  });
});

describe('typed bounds', () => {
  it.each([
    ['', abilityBound, { value: null, corrected: false, invalid: false }],
    ['120', abilityBound, { value: 120, corrected: false, invalid: false }],
    ['12.5', abilityBound, { value: 13, corrected: true, invalid: false }],
    ['-4', moneyBound, { value: 0, corrected: true, invalid: false }],
    ['999', abilityBound, { value: 200, corrected: true, invalid: false }],
    ['9', ageBound, { value: 14, corrected: true, invalid: false }],
    ['1e400', moneyBound, { value: null, corrected: false, invalid: true }],
    ['abc', ageBound, { value: null, corrected: false, invalid: true }]
  ])('%s', (text, bound, expected) => {
    expect(readBound(text, bound)).toEqual(expected);
  });
});

describe('sorting, chips, presets and clearing', () => {
  it('starts a new column descending, the name ascending, and flips the same column', () => {
    expect(sortClick({ sortBy: 'name', desc: false }, 'ca')).toEqual({ sortBy: 'ca', desc: true });
    expect(sortClick({ sortBy: 'ca', desc: true }, 'ca')).toEqual({ sortBy: 'ca', desc: false });
    expect(sortClick({ sortBy: 'ca', desc: true }, 'name')).toEqual({ sortBy: 'name', desc: false });
  });

  it('shows one chip per set filter, each clearing only its own', () => {
    const f = { ...defaultFilter(), text: 'a', minCa: 100, filters: [{ name: 'pace', min: 12, max: 20 }, { name: 'flair', min: 1, max: null }] };
    const list = chips(f);
    expect(list.map((c) => c.text)).toEqual(['"a"', 'CA 100–', ' 12–20', ' 1–']);
    const after = list[2].clear(f);
    expect(after.filters).toEqual([{ name: 'flair', min: 1, max: null }]);
    expect(after.minCa).toBe(100);
  });

  it('works out the contract-end presets', () => {
    expect(presetDates('2027-06-30', 'season')).toEqual(['2027-06-30', '2027-06-30']);
    expect(presetDates('2027-07-01', 'season')).toEqual(['2027-07-01', '2028-06-30']);
    expect(presetDates('2027-08-31', '6m')).toEqual(['2027-08-31', '2028-02-29']);
    expect(presetDates('2027-12-15', '12m')).toEqual(['2027-12-15', '2028-12-15']);
    expect(presetDates('2027-13-01', '6m')).toBeNull();
  });

  it('clears the filters but keeps sorting and columns', () => {
    const f = { ...defaultFilter(), text: 'x', sortBy: 'ca', desc: true, columns: ['pace'], freeAgentsOnly: true };
    expect(clearFilters(f)).toEqual({ ...defaultFilter(), sortBy: 'ca', desc: true, columns: ['pace'] });
  });

  it('replaces the attribute columns with a group, or adds it with shift', () => {
    const physical = attributeGroups.find((g) => g.id === 'physical')!;
    const addable = ['pace', 'stamina', 'flair'];
    expect(groupColumns(['team', 'flair'], physical, addable, false)).toEqual(['team', 'pace', 'stamina']);
    expect(groupColumns(['team', 'flair', 'pace'], physical, addable, true)).toEqual(['team', 'flair', 'pace', 'stamina']);
  });
});

describe('the window the grid reads', () => {
  const base = { scrollTop: 0, viewportHeight: 600, rowHeight: 30, total: 10_000, offset: 0, loaded: 120 };
  it.each([
    ['visible rows loaded', base, null],
    ['scrolled past the window', { ...base, scrollTop: 30 * 5000 }, { offset: 4970, limit: 120 }],
    ['a short result read whole', { ...base, total: 7, loaded: 7 }, null],
    ['the end of a long result', { ...base, scrollTop: 30 * 9980, offset: 9950, loaded: 50 }, null],
    ['a viewport taller than the window', { ...base, viewportHeight: 30 * 200, loaded: 120 }, { offset: 0, limit: 200 }],
    ['a taller viewport once its rows are in', { ...base, viewportHeight: 30 * 200, loaded: 200 }, null],
    ['nothing to show', { ...base, total: 0, loaded: 0 }, null]
  ])('%s', (_, input, expected) => {
    expect(neededRead(input)).toEqual(expected);
  });
});
