// growth.ts — the Growth page's rules: the snapshot order and the default pair, keeping the pair
// across reloads, the diff query, pages of 200 rows, and the texts of deltas and teams.

export interface Snapshot {
  id: number;
  name: string;
  taken_at: number;
  game_date: string | null;
  build: string;
  players: number;
  auto: boolean;
}

export type DiffTab = 'changed' | 'added' | 'removed' | 'ambiguous';
export const diffTabs: DiffTab[] = ['changed', 'added', 'removed', 'ambiguous'];
export const diffPageSize = 200;

// Newest first by time, then by id.
export function sortedSnapshots(list: readonly Snapshot[]): Snapshot[] {
  return [...list].sort((a, b) => b.taken_at - a.taken_at || b.id - a.id);
}

export interface Pair {
  a: number | null;
  b: number | null;
}

// A = the second newest, B = the newest; none with fewer than two.
export function defaultPair(sorted: readonly Snapshot[]): Pair {
  return sorted.length < 2 ? { a: null, b: null } : { a: sorted[1].id, b: sorted[0].id };
}

// The pair kept when both ids are still listed, else the default pair.
export function keptPair(pair: Pair, sorted: readonly Snapshot[]): Pair {
  const ids = new Set(sorted.map((s) => s.id));
  return pair.a !== null && pair.b !== null && ids.has(pair.a) && ids.has(pair.b) ? pair : defaultPair(sorted);
}

export interface DiffInputs {
  tab: DiffTab;
  text: string;
  team: string;
  minCa: string | number | null;
  sort: string;
  desc: boolean;
  page: number;
}

export function diffQuery(i: DiffInputs): Record<string, unknown> {
  const q: Record<string, unknown> = {
    tab: i.tab,
    desc: i.desc,
    offset: Math.max(0, i.page) * diffPageSize,
    limit: diffPageSize
  };
  if (i.text.trim()) q.text = i.text.trim();
  if (i.team.trim()) q.team = i.team.trim();
  const min = i.minCa === null || i.minCa === '' ? NaN : Number(i.minCa);
  // No CA change exceeds 255, so a larger bound says the same and stays a whole number the
  // command reads.
  if (Number.isFinite(min) && min > 0) q.min_ca_delta = Math.min(255, Math.floor(min));
  q.sort = i.sort;
  return q;
}

export function pageCount(total: number | undefined): number {
  return Math.max(1, Math.ceil((total ?? 0) / diffPageSize));
}

const descFirst = new Set(['ca_delta', 'pa_delta', 'value_delta', 'changed_attrs']);

export function nextDiffSort(key: string, desc: boolean, clicked: string): { key: string; desc: boolean } {
  return clicked === key ? { key, desc: !desc } : { key: clicked, desc: descFirst.has(clicked) };
}

// "+3", "-2", "0"; empty for none.
export function deltaText(v: number | null | undefined): string {
  if (v === null || v === undefined) return '';
  return v > 0 ? `+${v}` : String(v);
}

export function deltaClass(v: number | null | undefined): 'up' | 'down' | 'flat' {
  return typeof v === 'number' && v > 0 ? 'up' : typeof v === 'number' && v < 0 ? 'down' : 'flat';
}

export function teamText(a: string | null | undefined, b: string | null | undefined): string {
  if ((a ?? null) === (b ?? null)) return a ?? '';
  return `${a ?? '—'} → ${b ?? '—'}`;
}

// Local "YYYY-MM-DD HH:MM" of UNIX seconds.
export function localStamp(seconds: number): string {
  const d = new Date(seconds * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
