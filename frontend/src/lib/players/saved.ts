// saved.ts — the filter state as a saved-filter payload (version 1) and back. Reading is
// tolerant: nothing in a stored payload makes a load fail; a part of the wrong type counts as
// empty and a preset's dates are worked out again from the current reference date.
import { defaultColumns, defaultContractFilter, defaultFilter, paddedDate, presetDates, type FilterState } from './filter';

type Json = Record<string, unknown>;

export function toPayload(f: FilterState): Json {
  return {
    text: f.text,
    age: { min: f.minAge, max: f.maxAge },
    team: f.team,
    free_agents_only: f.freeAgentsOnly,
    position: { value: { ...f.posValue }, mode: f.posMode },
    ca: { min: f.minCa, max: f.maxCa },
    pa: { min: f.minPa, max: f.maxPa },
    attrs: f.filters.map((a) => ({ name: a.name, min: a.min, max: a.max })),
    contract: {
      end_preset: f.endPreset,
      end_from: f.endPreset ? '' : f.cf.endFrom,
      end_to: f.endPreset ? '' : f.cf.endTo,
      wage: { min: f.cf.wageMin, max: f.cf.wageMax },
      release: f.cf.release,
      fee: { min: f.cf.feeMin, max: f.cf.feeMax }
    },
    est_value: { min: f.cf.estMin, max: f.cf.estMax },
    sort: { by: f.sortBy, desc: f.desc },
    columns: [...f.columns]
  };
}

const obj = (v: unknown): Json => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : {});
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function fromPayload(payload: unknown, refDate: string | null): FilterState {
  const p = obj(payload);
  const f = defaultFilter();
  const range = (v: unknown) => [num(obj(v).min), num(obj(v).max)] as const;
  f.text = text(p.text);
  [f.minAge, f.maxAge] = range(p.age);
  f.team = text(p.team);
  f.freeAgentsOnly = p.free_agents_only === true;
  const pos = obj(p.position);
  f.posValue = Object.fromEntries(Object.entries(obj(pos.value)).filter(([, v]) => num(v) !== null)) as Record<string, number>;
  f.posMode = pos.mode === 'any' ? 'any' : 'all';
  [f.minCa, f.maxCa] = range(p.ca);
  [f.minPa, f.maxPa] = range(p.pa);
  f.filters = (Array.isArray(p.attrs) ? p.attrs : [])
    .map(obj)
    .filter((a) => typeof a.name === 'string' && num(a.min) !== null && num(a.max) !== null)
    .map((a) => ({ name: a.name as string, min: num(a.min), max: num(a.max) }));
  const c = obj(p.contract);
  const cf = defaultContractFilter();
  cf.release = c.release === 'has' || c.release === 'none' ? c.release : 'any';
  [cf.wageMin, cf.wageMax] = range(c.wage);
  [cf.feeMin, cf.feeMax] = range(c.fee);
  [cf.estMin, cf.estMax] = range(p.est_value);
  const preset = c.end_preset;
  if (preset === 'season' || preset === '6m' || preset === '12m') {
    f.endPreset = preset;
    const dates = refDate === null ? null : presetDates(refDate, preset);
    if (dates) [cf.endFrom, cf.endTo] = dates;
  } else {
    const keep = (v: unknown) => (text(v) === '' || paddedDate(text(v)) !== null ? text(v) : '');
    cf.endFrom = keep(c.end_from);
    cf.endTo = keep(c.end_to);
  }
  f.cf = cf;
  const sort = obj(p.sort);
  f.sortBy = typeof sort.by === 'string' && sort.by !== '' ? sort.by : 'name';
  f.desc = sort.desc === true;
  const columns = Array.isArray(p.columns) ? p.columns.filter((x): x is string => typeof x === 'string') : [];
  f.columns = columns.length > 0 ? columns : [...defaultColumns];
  return f;
}
