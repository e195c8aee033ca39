// filter.ts — the Players page's filter state and the one place that turns it into the search
// `Query` the native side reads. Also the chips of the tool bar, the sort-header rule and the
// clearing of filters. Pure functions over plain objects, so the grid, the exports and the bulk
// plan build the same query. Dates go out zero-padded ("2027-06-01"), since the native side
// compares them as text; bounds are whole numbers already corrected by the fields (bounds.ts).
import { isValidDateText } from '$lib/dates';
import { abilityBound, ageBound, attrBound, moneyBound, readBound, type Bound } from './bounds';

export const positionCodes = [
  'GK', 'SW', 'D(L)', 'D(C)', 'D(R)', 'M(C)', 'M(L)', 'DM', 'M(R)', 'AM(L)', 'AM(C)', 'AM(R)', 'ST',
  'WB(L)', 'WB(R)'
] as const;

export const defaultColumns = ['team', 'positions', 'ca', 'pa', 'est_value', 'wage', 'contract_end'];
export const rowWindow = 120;

export interface AttrFilter {
  name: string;
  min: number | null;
  max: number | null;
}

export interface ContractFilter {
  endFrom: string;
  endTo: string;
  wageMin: number | null;
  wageMax: number | null;
  feeMin: number | null;
  feeMax: number | null;
  estMin: number | null;
  estMax: number | null;
  release: 'any' | 'has' | 'none';
}

// The side panel's sections and whether each is open.
export interface SectionFlags {
  basic: boolean;
  pos: boolean;
  attr: boolean;
  contract: boolean;
}

export const defaultSections = (): SectionFlags => ({ basic: true, pos: true, attr: true, contract: false });

export interface FilterState {
  text: string;
  minAge: number | null;
  maxAge: number | null;
  team: string;
  freeAgentsOnly: boolean;
  minCa: number | null;
  maxCa: number | null;
  minPa: number | null;
  maxPa: number | null;
  posValue: Record<string, number>;
  posMode: 'all' | 'any';
  filters: AttrFilter[];
  cf: ContractFilter;
  endPreset: null | 'season' | '6m' | '12m';
  sortBy: string;
  desc: boolean;
  columns: string[];
}

export function defaultContractFilter(): ContractFilter {
  return {
    endFrom: '', endTo: '', wageMin: null, wageMax: null, feeMin: null, feeMax: null,
    estMin: null, estMax: null, release: 'any'
  };
}

export function defaultFilter(): FilterState {
  return {
    text: '', minAge: null, maxAge: null, team: '', freeAgentsOnly: false,
    minCa: null, maxCa: null, minPa: null, maxPa: null, posValue: {}, posMode: 'all', filters: [],
    cf: defaultContractFilter(), endPreset: null, sortBy: 'name', desc: false,
    columns: [...defaultColumns]
  };
}

// Clears every filter; sorting, columns (and the reference date, kept elsewhere) stay.
export function clearFilters(f: FilterState): FilterState {
  return { ...defaultFilter(), sortBy: f.sortBy, desc: f.desc, columns: f.columns };
}

// A valid date text as "YYYY-MM-DD" with the year padded to four digits, or null.
export function paddedDate(text: string): string | null {
  const t = text.trim();
  if (!isValidDateText(t)) return null;
  const [y, m, d] = t.split('-');
  return `${y.padStart(4, '0')}-${m.padStart(2, '0')}-${d.padStart(2, '0')}`;
}

const finite = (v: number | null): number | null =>
  typeof v === 'number' && Number.isFinite(v) ? v : null;

// The `Query` for a window read at `offset`; every key is always sent, in this order.
export function buildQuery(f: FilterState, refDate: string | null, offset: number, limit = rowWindow) {
  const positions = positionCodes
    .filter((code) => [10, 15, 20].includes(f.posValue[code]))
    .map((code) => ({ code, min: f.posValue[code] }));
  const team = f.team.trim();
  return {
    text: f.text === '' ? null : f.text,
    min_age: finite(f.minAge),
    max_age: finite(f.maxAge),
    ref_date: refDate === null ? null : paddedDate(refDate),
    team: team === '' ? null : team,
    free_agents_only: f.freeAgentsOnly,
    position_min: positions.length > 0 ? positions : null,
    position_mode: positions.length > 0 ? (f.posMode === 'any' ? 'any' : 'all') : null,
    min_ca: finite(f.minCa),
    max_ca: finite(f.maxCa),
    min_pa: finite(f.minPa),
    max_pa: finite(f.maxPa),
    end_from: paddedDate(f.cf.endFrom),
    end_to: paddedDate(f.cf.endTo),
    wage_min: finite(f.cf.wageMin),
    wage_max: finite(f.cf.wageMax),
    fee_min: finite(f.cf.feeMin),
    fee_max: finite(f.cf.feeMax),
    est_value_min: finite(f.cf.estMin),
    est_value_max: finite(f.cf.estMax),
    release: f.cf.release === 'any' ? null : f.cf.release,
    attrs: f.filters.map((a) => ({ name: a.name, min: finite(a.min), max: finite(a.max) })),
    sort_by: f.sortBy,
    desc: f.desc,
    offset,
    limit
  };
}

export type Query = ReturnType<typeof buildQuery>;

// A click on the header of sort key `key`: the same key flips the direction; a new key sorts
// descending, except the name, which starts ascending.
export function sortClick(f: Pick<FilterState, 'sortBy' | 'desc'>, key: string) {
  if (f.sortBy === key) return { sortBy: key, desc: !f.desc };
  return { sortBy: key, desc: key !== 'name' };
}

// Range text: "a–b" with an absent bound as an empty part.
export function range(a: number | string | null, b: number | string | null): string {
  return `${a ?? ''}–${b ?? ''}`;
}

export interface Chip {
  id: string;
  // Message key and the rest of the text, or a literal text alone.
  key?: string;
  text: string;
  clear: (f: FilterState) => FilterState;
}

// The tool bar's chips in their order; each clears what it shows.
export function chips(f: FilterState): Chip[] {
  const out: Chip[] = [];
  const set = (id: string, key: string | undefined, text: string, clear: (f: FilterState) => FilterState) =>
    out.push({ id, key, text, clear });
  const some = (a: unknown, b: unknown) => a !== null || b !== null;
  if (f.text !== '') set('text', undefined, `"${f.text}"`, (s) => ({ ...s, text: '' }));
  if (some(f.minAge, f.maxAge))
    set('age', 'fAge', ' ' + range(f.minAge, f.maxAge), (s) => ({ ...s, minAge: null, maxAge: null }));
  if (f.team.trim() !== '') set('team', undefined, f.team.trim(), (s) => ({ ...s, team: '' }));
  if (f.freeAgentsOnly) set('free', 'freeAgentOption', '', (s) => ({ ...s, freeAgentsOnly: false }));
  if (some(f.minCa, f.maxCa))
    set('ca', undefined, 'CA ' + range(f.minCa, f.maxCa), (s) => ({ ...s, minCa: null, maxCa: null }));
  if (some(f.minPa, f.maxPa))
    set('pa', undefined, 'PA ' + range(f.minPa, f.maxPa), (s) => ({ ...s, minPa: null, maxPa: null }));
  const positions = Object.keys(f.posValue).length;
  if (positions > 0) set('pos', 'secPos', ` (${positions})`, (s) => ({ ...s, posValue: {} }));
  f.filters.forEach((a, i) =>
    set(`attr${i}`, `attr:${a.name}`, ' ' + range(a.min, a.max), (s) => ({
      ...s,
      filters: s.filters.filter((_, j) => j !== i)
    }))
  );
  const [from, to] = [f.cf.endFrom.trim(), f.cf.endTo.trim()];
  if (from !== '' || to !== '')
    set('end', 'fEnd', ' ' + range(from, to), (s) => ({
      ...s, endPreset: null, cf: { ...s.cf, endFrom: '', endTo: '' }
    }));
  const money = [
    ['wage', 'fWage', 'wageMin', 'wageMax'],
    ['fee', 'fFee', 'feeMin', 'feeMax'],
    ['est', 'fEst', 'estMin', 'estMax']
  ] as const;
  for (const [id, key, lo, hi] of money)
    if (some(f.cf[lo], f.cf[hi]))
      set(id, key, ' ' + range(f.cf[lo], f.cf[hi]), (s) => ({ ...s, cf: { ...s.cf, [lo]: null, [hi]: null } }));
  if (f.cf.release !== 'any')
    set('release', 'fRelease', '', (s) => ({ ...s, cf: { ...s.cf, release: 'any' } }));
  return out;
}

// Contract-end preset dates from a valid reference date: [from, to], or null.
export function presetDates(refDate: string, preset: 'season' | '6m' | '12m'): [string, string] | null {
  const from = paddedDate(refDate);
  if (from === null) return null;
  const [y, m, d] = from.split('-').map(Number);
  let to: [number, number, number];
  if (preset === 'season') to = m < 6 || (m === 6 && d <= 30) ? [y, 6, 30] : [y + 1, 6, 30];
  else {
    const months = m - 1 + (preset === '6m' ? 6 : 12);
    const ty = y + Math.floor(months / 12);
    const tm = (months % 12) + 1;
    const leap = (ty % 4 === 0 && ty % 100 !== 0) || ty % 400 === 0;
    const last = tm === 2 ? (leap ? 29 : 28) : [4, 6, 9, 11].includes(tm) ? 30 : 31;
    to = [ty, tm, Math.min(d, last)];
  }
  return [from, paddedDate(to.join('-'))!];
}

// The `Query` of the whole result (exports, bulk plans): the window keys offset and limit left out.
export function queryForAll(f: FilterState, refDate: string | null) {
  const { offset: _offset, limit: _limit, ...q } = buildQuery(f, refDate, 0);
  return q;
}

// The parts of the filter summary the bulk edit dialog shows, in order: the text in double
// quotes, the team as typed, then the age, CA and PA bounds as "a-b" (an absent bound empty) and
// the attribute filters' names joined as one part. `label` gives a message text, `attrName` an
// attribute's display name.
export function filterSummary(
  f: FilterState,
  label: (key: 'age') => string,
  attrName: (name: string) => string
): string[] {
  const out: string[] = [];
  const hyphen = (a: number | null, b: number | null) => `${a ?? ''}-${b ?? ''}`;
  const set = (a: number | null, b: number | null) => a !== null || b !== null;
  if (f.text !== '') out.push(`"${f.text}"`);
  if (f.team.trim() !== '') out.push(f.team);
  if (set(f.minAge, f.maxAge)) out.push(`${label('age')} ${hyphen(f.minAge, f.maxAge)}`);
  if (set(f.minCa, f.maxCa)) out.push(`CA ${hyphen(f.minCa, f.maxCa)}`);
  if (set(f.minPa, f.maxPa)) out.push(`PA ${hyphen(f.minPa, f.maxPa)}`);
  if (f.filters.length > 0) out.push(f.filters.map((a) => attrName(a.name)).join(', '));
  return out;
}

// Whether the filter needs a reference date that is missing: an age bound or a contract-end date
// is set while no valid reference date exists (ages and ends would count from a guessed year).
export function needsRefDate(f: FilterState, refDate: string | null): boolean {
  const uses = f.minAge !== null || f.maxAge !== null || f.cf.endFrom.trim() !== '' || f.cf.endTo.trim() !== '';
  return uses && refDate === null;
}

// The filter with every number bound held to what its field takes (rounded, within the field's
// range), as the fields themselves correct typed values. Used on a filter that did not come from
// the fields (a loaded saved filter), so that no bound the native reader refuses is sent while a
// chip shows it as applied.
export function correctBounds(f: FilterState): FilterState {
  const fix = (v: number | null, bound: Bound) => (v === null ? null : readBound(String(v), bound).value);
  return {
    ...f,
    minAge: fix(f.minAge, ageBound),
    maxAge: fix(f.maxAge, ageBound),
    minCa: fix(f.minCa, abilityBound),
    maxCa: fix(f.maxCa, abilityBound),
    minPa: fix(f.minPa, abilityBound),
    maxPa: fix(f.maxPa, abilityBound),
    filters: f.filters.map((a) => ({ ...a, min: fix(a.min, attrBound), max: fix(a.max, attrBound) })),
    cf: {
      ...f.cf,
      wageMin: fix(f.cf.wageMin, moneyBound),
      wageMax: fix(f.cf.wageMax, moneyBound),
      feeMin: fix(f.cf.feeMin, moneyBound),
      feeMax: fix(f.cf.feeMax, moneyBound),
      estMin: fix(f.cf.estMin, moneyBound),
      estMax: fix(f.cf.estMax, moneyBound)
    }
  };
}
