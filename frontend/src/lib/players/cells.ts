// cells.ts — the texts of the grid's cells and headers: ages, money, dates, the positions summary
// and the short labels of attribute columns. Every text from the game reaches the page through
// these as plain strings, which the page shows as text (never as markup).
import { positionCodes } from './filter';

export const infoColumns: Record<string, { sort: string; width: number }> = {
  team: { sort: 'team', width: 140 },
  nationality: { sort: 'nation', width: 64 },
  positions: { sort: 'positions', width: 150 },
  ca: { sort: 'ca', width: 48 },
  pa: { sort: 'pa', width: 48 },
  contract_end: { sort: 'contract_end', width: 96 },
  wage: { sort: 'wage', width: 110 },
  release_fee: { sort: 'release_fee', width: 110 },
  est_value: { sort: 'est_value', width: 110 },
  contract_start: { sort: 'contract_start', width: 96 }
};

const loose = /^(\d{1,4})-(\d{1,2})-(\d{1,2})/;

// A loosely parsed date (year 1..4 digits, month 1..12, day 1..31) as [y, m, d], or null.
export function looseDate(text: unknown): [number, number, number] | null {
  if (typeof text !== 'string') return null;
  const m = loose.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 ? [y, mo, d] : null;
}

// The age shown: from a valid reference date when there is one, else from the year 2027.
export function ageOf(birth: unknown, birthYear: unknown, refDate: string | null): number | null {
  const ref = refDate === null ? null : looseDate(refDate);
  const b = looseDate(birth);
  const year = typeof birthYear === 'number' ? birthYear : b ? b[0] : null;
  if (ref && b) return ref[0] - b[0] - (ref[1] < b[1] || (ref[1] === b[1] && ref[2] < b[2]) ? 1 : 0);
  if (year === null) return null;
  return (ref ? ref[0] : 2027) - year;
}

// One formatter for every cell: `toLocaleString` builds a new one on each call, which made the
// money columns the costliest part of drawing a grid window. Same output (en-US defaults).
const enUS = new Intl.NumberFormat('en-US');
const grouped = (n: number) => enUS.format(n);

export function moneyText(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) ? grouped(v) : '—';
}

export function wageText(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? '~' + grouped(v) : '—';
}

export function dateText(v: unknown): string {
  const d = looseDate(v);
  return d && d[0] >= 1950 ? String(v) : '—';
}

// The contract end with the days left from the reference date: "2028-06-30 (412d)".
export function endText(v: unknown, refDate: string | null): string {
  const text = dateText(v);
  const end = looseDate(v);
  const ref = refDate === null ? null : looseDate(refDate);
  if (text === '—' || !end || !ref) return text;
  const days = Math.round((Date.UTC(end[0], end[1] - 1, end[2]) - Date.UTC(ref[0], ref[1] - 1, ref[2])) / 86400000);
  return `${text} (${days}d)`;
}

// Codes rated 15 or more: those of 20 or more first, each part in position-code order.
export function positionsText(ratings: unknown): string {
  if (!Array.isArray(ratings)) return '-';
  const at = (min: number, max: number) =>
    positionCodes.filter((_, i) => typeof ratings[i] === 'number' && ratings[i] >= min && ratings[i] < max);
  const codes = [...at(20, Infinity), ...at(15, 20)];
  return codes.length > 0 ? codes.join(', ') : '-';
}

// The short header label of an attribute column.
export function shortLabel(name: string): string {
  const words = name.split(/\s+/).filter(Boolean);
  if (words.length > 1) return words.map((w) => w[0]).join('').toUpperCase().slice(0, 4);
  return name.length > 4 ? name.slice(0, 3) : name;
}

// The colour variable of an attribute value.
export function valueColour(v: number): string {
  if (v >= 18) return 'var(--v5)';
  if (v >= 16) return 'var(--v4)';
  if (v >= 11) return 'var(--v3)';
  if (v >= 6) return 'var(--v2)';
  return 'var(--v1)';
}
