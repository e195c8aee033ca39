// contract_values.ts — the rules of the contract panel's inputs and the forms in which contract
// values are shown (panel, its dialogs, the journal). A typed value is accepted only in the form
// the native side takes; a refused one leaves nothing staged.
import { looseDate, moneyText } from '$lib/players/cells';

export interface Clause {
  kind: string;
  value: number;
  unit: string;
  raw: string | null;
  param?: number;
  editable: boolean;
  removable: boolean;
}

export interface Contract {
  start: string | null;
  end: string | null;
  wage: number | null;
  clauses: Clause[];
}

const strictDate = /^(\d{4})-(\d{2})-(\d{2})$/;

// "YYYY-MM-DD" with exactly four, two and two digits, and a real calendar date.
export function isStrictDate(text: string): boolean {
  const m = strictDate.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const t = new Date(Date.UTC(y, mo - 1, d));
  return t.getUTCFullYear() === y && t.getUTCMonth() === mo - 1 && t.getUTCDate() === d;
}

// The value to send for a typed text of `field` (wage, start, end, or a clause of `unit`), or
// null when the text is refused.
export function readContractValue(field: string, text: string, unit?: string): number | string | null {
  const t = text.trim();
  if (field === 'start' || field === 'end' || field.startsWith('clause:min_release_fee_expiry#'))
    return isStrictDate(t) ? t : null;
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  if (field === 'wage' || unit === 'money') return n <= 1_000_000_000 ? n : null;
  if (unit === 'percent' || unit === 'years') return n <= 65534 ? n : null;
  return null;
}

export function wageDisplay(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? moneyText(v) : '—';
}

export function dateDisplay(v: unknown): string {
  const d = looseDate(v);
  return d && d[0] >= 1950 ? String(v) : '—';
}

export function clauseValueText(c: Pick<Clause, 'value' | 'unit' | 'raw'>, years: string, games?: string): string {
  switch (c.unit) {
    case 'money': return `${c.value} EUR`;
    case 'percent': return `${c.value}%`;
    case 'years': return `${c.value} ${years}`;
    case 'count': return games ? `${c.value} ${games}` : String(c.value);
    case 'flag': return '';
    case 'date': return String(c.value);
    default: return c.raw ?? '?';
  }
}

// The expiry of a minimum release fee: the start plus `param` days, or null (never).
export function expiryDate(param: unknown, start: unknown): string | null {
  const d = looseDate(start);
  if (typeof param !== 'number' || !Number.isInteger(param) || param < 0 || param > 65534 || !d) return null;
  return new Date(Date.UTC(d[0], d[1] - 1, d[2]) + param * 86400000).toISOString().slice(0, 10);
}

export type ClauseGroup = 'bonuses' | 'clauses' | 'release' | 'competition' | 'award' | 'unknown';
export const clauseGroupOrder: ClauseGroup[] = ['bonuses', 'clauses', 'release', 'competition', 'award', 'unknown'];

export function clauseGroup(c: Pick<Clause, 'kind' | 'unit'>): ClauseGroup {
  if (c.unit === 'unknown' || c.kind === 'unknown') return 'unknown';
  if (c.kind.startsWith('min_release_fee') || c.kind.endsWith('_release_fee')) return 'release';
  if (c.kind.startsWith('competition_win:')) return 'competition';
  if (c.kind.startsWith('award:')) return 'award';
  if (['percent', 'years', 'count', 'flag'].includes(c.unit) || c.kind === 'wage_after_matches' || c.kind === 'wage_after_caps')
    return 'clauses';
  return 'bonuses';
}

// Each clause's field key "clause:<kind>#<index among clauses of its kind>".
export function clauseFields(clauses: readonly Pick<Clause, 'kind'>[]): string[] {
  const seen = new Map<string, number>();
  return clauses.map((c) => {
    const n = seen.get(c.kind) ?? 0;
    seen.set(c.kind, n + 1);
    return `clause:${c.kind}#${n}`;
  });
}

// The journal's raw form of a contract value: dates as year/day, the start's day from its low 9
// bits (the 7 bits above it belong to the game; the end's day uses all 16); clause values with
// their width in bits; others as numbers.
export function rawDisplay(field: string, raw: number, width?: number | null): string {
  if (field === 'start') return `${Math.floor(raw / 65536)}/${raw & 0x1ff}`;
  if (field === 'end') return `${Math.floor(raw / 65536)}/${raw % 65536}`;
  if (field.startsWith('clause:')) return `${raw} (${8 * (width ?? 4)}-bit)`;
  return String(raw);
}

// The field key of a min_release_fee clause's expiry, from the clause's own field key.
export function expiryField(clauseField: string): string {
  return 'clause:min_release_fee_expiry#' + clauseField.slice(clauseField.lastIndexOf('#') + 1);
}

// Whether the panel edits this clause's value, and whether it offers its removal.
export function clauseEditable(c: Pick<Clause, 'editable' | 'unit'>): boolean {
  return c.editable && (c.unit === 'money' || c.unit === 'percent' || c.unit === 'years');
}
export function clauseRemovable(c: Pick<Clause, 'removable' | 'unit'>): boolean {
  return c.removable && c.unit !== 'unknown';
}

export interface ExpireRule {
  date: string | null;
  text: 'clauseExpireNoDate' | 'clauseExpireBeforeStart' | 'clauseExpireHint';
}

// The date the Expire button stages: the day before the game date read from memory, when the
// contract starts on or before it. A date the user typed never counts.
export function expireRule(start: unknown, refDate: string, refSource: string): ExpireRule {
  if (refSource !== 'memory' || !isStrictDate(refDate)) return { date: null, text: 'clauseExpireNoDate' };
  const [y, m, d] = refDate.split('-').map(Number);
  const day = new Date(Date.UTC(y, m - 1, d) - 86400000).toISOString().slice(0, 10);
  if (typeof start !== 'string' || !isStrictDate(start) || start > day) return { date: null, text: 'clauseExpireBeforeStart' };
  return { date: day, text: 'clauseExpireHint' };
}
