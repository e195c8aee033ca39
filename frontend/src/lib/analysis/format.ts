// format.ts — the display and request rules of the Analysis and Growth pages: half-up rounding,
// short money, percentages, position codes, the similar and radar filters built from the inputs,
// the horizon, and the client-side table sort. Pure functions; the pages and the player panel
// call them.

// Rounds half up: 2.5 → 3, −2.5 → −2.
export function roundHalfUp(x: number, decimals = 0): number {
  const f = 10 ** decimals;
  return Math.floor(x * f + 0.5) / f;
}

// A number with exactly `decimals` decimals rounded half up; "-" when not finite.
export function fixed(x: unknown, decimals = 1): string {
  return typeof x === 'number' && Number.isFinite(x) ? roundHalfUp(x, decimals).toFixed(decimals) : '-';
}

// Short money form: 950 → "950", 12,345 → "12K", 1,250,000 → "1.3M", 15,400,000 → "15M".
export function shortMoney(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return '-';
  const a = Math.abs(v);
  if (a >= 1_000_000) {
    const m = v / 1_000_000;
    const text = a >= 10_000_000 ? String(roundHalfUp(m)) : String(roundHalfUp(m, 1));
    return text.replace(/\.0$/, '') + 'M';
  }
  if (a >= 1_000) return `${roundHalfUp(v / 1_000)}K`;
  return String(roundHalfUp(v));
}

// The full amount in the web view's number format, for a tooltip; empty for none.
export function fullMoney(v: number | null | undefined): string {
  return typeof v === 'number' && Number.isFinite(v) ? v.toLocaleString() : '';
}

// Money grouped by thousands with commas, "—" when absent; `approx` adds a leading "~".
export function groupedMoney(v: unknown, approx = false): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  return (approx ? '~' : '') + Math.round(v).toLocaleString('en-US');
}

// A similarity as a whole percentage: at most 1 reads as a fraction; clamped to 0..100.
export function percent(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return '-';
  const p = v <= 1 ? v * 100 : v;
  return `${roundHalfUp(Math.min(100, Math.max(0, p)))}%`;
}

export const positionCodes = [
  'GK', 'SW', 'D(L)', 'D(C)', 'D(R)', 'M(C)', 'M(L)', 'DM', 'M(R)', 'AM(L)', 'AM(C)', 'AM(R)',
  'ST', 'WB(L)', 'WB(R)'
] as const;

// The codes rated at least 15, those rated 20 or more first, each part in table order; "-" for none.
export function positionsText(ratings: unknown): string {
  if (!Array.isArray(ratings)) return '-';
  const at = (min: number, max: number) =>
    positionCodes.filter((_, i) => typeof ratings[i] === 'number' && ratings[i] >= min && ratings[i] < max);
  const codes = [...at(20, Infinity), ...at(15, 20)];
  return codes.length ? codes.join(', ') : '-';
}

// A goalkeeper for the projection views: a non-empty vector whose GK rating is at least 15.
export function isGoalkeeper(ratings: unknown): boolean {
  return Array.isArray(ratings) && ratings.length > 0 && typeof ratings[0] === 'number' && ratings[0] >= 15;
}

// The number of an input's text when it is finite and not below 0, else null.
export function nonNegative(text: string | number | null | undefined): number | null {
  const t = text === null || text === undefined ? '' : String(text).trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) && n >= 0 ? n : null;
}

type InputValue = string | number | null;
export interface SimilarInputs {
  ageMin: InputValue;
  ageMax: InputValue;
  caMin: InputValue;
  valueMax: InputValue;
  wageMax: InputValue;
  cheaperOnly: boolean;
}

// The similar filter: only the keys that are set, each a whole number inside the command's range.
// A lower bound rounds up and an upper bound down, so a fraction never widens the filter (an age
// of at least 12.5 is at least 13; a wage of at most 2500.9 is at most 2500).
export function similarFilter(i: SimilarInputs): Record<string, number | boolean> {
  const f: Record<string, number | boolean> = {};
  const whole = (key: string, text: InputValue, round: (n: number) => number, max: number) => {
    const n = nonNegative(text);
    if (n !== null) f[key] = Math.min(max, round(n));
  };
  whole('age_min', i.ageMin, Math.ceil, 200);
  whole('age_max', i.ageMax, Math.floor, 200);
  whole('ca_min', i.caMin, Math.ceil, 255);
  whole('value_max', i.valueMax, Math.floor, Number.MAX_SAFE_INTEGER);
  whole('wage_max', i.wageMax, Math.floor, Number.MAX_SAFE_INTEGER);
  if (i.cheaperOnly) f.cheaper_only = true;
  return f;
}

export const radarGroups = ['GK', 'DEF', 'MID', 'AM', 'ST'] as const;

export interface RadarInputs {
  club: string;
  nation: string;
  group: string;
  origin: string;
  since: string;
}

export function radarFilter(i: RadarInputs): Record<string, string | number> {
  const f: Record<string, string | number> = { limit: 200 };
  if (i.club.trim()) f.club = i.club.trim();
  if (i.nation.trim()) f.nation = i.nation.trim();
  if ((radarGroups as readonly string[]).includes(i.group)) f.group = i.group;
  if (i.origin === 'regen' || i.origin === 'real') f.origin = i.origin;
  if (/^\d+$/.test(i.since.trim())) f.since_snapshot = Number(i.since.trim());
  return f;
}

// The squad-gap horizon: a whole number 0..5, else 0.
export function gapYears(v: unknown): number {
  const n = Number(v);
  return Number.isInteger(n) && n >= 0 && n <= 5 ? n : 0;
}

// The projection horizon: truncated, 3 for 0 or no number, clamped to 1..5.
export function horizon(v: unknown): number {
  const n = Math.trunc(Number(v));
  if (!Number.isFinite(n) || n === 0) return 3;
  return Math.min(5, Math.max(1, n));
}

export interface SortState {
  key: string | null;
  desc: boolean;
}

// A header click: the same key flips; another key starts descending, except `name` ascending.
export function nextSort(s: SortState, key: string): SortState {
  if (s.key === key) return { key, desc: !s.desc };
  return { key, desc: key !== 'name' };
}

// The rows sorted on a copy by `key`: missing values last both ways, text by locale, stable.
export function sortRows<T extends Record<string, unknown>>(rows: readonly T[], s: SortState): T[] {
  if (!s.key) return [...rows];
  const key = s.key;
  const dir = s.desc ? -1 : 1;
  return rows
    .map((row, i) => ({ row, i }))
    .sort((a, b) => {
      const x = a.row[key];
      const y = b.row[key];
      const xm = x === null || x === undefined;
      const ym = y === null || y === undefined;
      if (xm || ym) return xm === ym ? a.i - b.i : xm ? 1 : -1;
      const c =
        typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
      return c !== 0 ? c * dir : a.i - b.i;
    })
    .map((e) => e.row);
}

// A header's label with the sort mark.
export function sortMark(s: SortState, key: string): string {
  return s.key === key ? (s.desc ? ' ▼' : ' ▲') : '';
}

// A signed number text: "+" before a positive value.
export function signed(n: number, suffix = ''): string {
  return (n > 0 ? '+' : '') + String(n) + suffix;
}
