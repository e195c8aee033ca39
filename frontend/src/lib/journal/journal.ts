// journal.ts — the Journal dialog's rules: entries grouped by session and apply, why an entry
// cannot be undone, the undo selection (a chosen entry brings its whole CA/PA group), the split
// between `undo` and `contract_undo`, and the merged answer. Pure functions over the entries.

export interface JournalEntry {
  id: number;
  session_id: string;
  ts: number;
  first_name: string;
  last_name: string;
  birth: string;
  attr: string;
  field_kind: 'attr' | 'personality' | 'ca_pa' | 'contract_field' | string;
  field: string;
  old_raw: number;
  new_raw: number;
  width?: number;
  status: 'applied' | 'undone' | string;
  group_id?: string | null;
  op?: string | null;
  item?: string | null;
  item_clause?: unknown;
  proc_pid?: number | null;
  proc_started?: number | null;
  unit?: string | null;
  old_value?: number | null;
  new_value?: number | null;
  apply_id?: string | null;
  // Its write or undo is under way, or was cut short and waits for a settle against the game
  // (at the next Connect or write, once its player is found); absent or false otherwise.
  pending?: boolean;
}

export interface Session {
  id: string;
  time: number;
  entries: JournalEntry[];
}

export interface ApplyGroup {
  applyId: string | null;
  entries: JournalEntry[];
}

// Sessions in order of first appearance, then newest time first (a stable sort).
export function sessionsOf(entries: readonly JournalEntry[]): Session[] {
  const byId = new Map<string, Session>();
  for (const e of entries) {
    let s = byId.get(e.session_id);
    if (!s) byId.set(e.session_id, (s = { id: e.session_id, time: e.ts, entries: [] }));
    s.entries.push(e);
    s.time = Math.max(s.time, e.ts);
  }
  return [...byId.values()].sort((a, b) => b.time - a.time);
}

// The session's applies in order of first appearance; entries without one form a last group.
export function appliesOf(session: Session): ApplyGroup[] {
  const groups = new Map<string, ApplyGroup>();
  const loose: JournalEntry[] = [];
  for (const e of session.entries) {
    if (!e.apply_id) {
      loose.push(e);
      continue;
    }
    let g = groups.get(e.apply_id);
    if (!g) groups.set(e.apply_id, (g = { applyId: e.apply_id, entries: [] }));
    g.entries.push(e);
  }
  const list = [...groups.values()];
  if (loose.length) list.push({ applyId: null, entries: loose });
  return list;
}

export interface GameSession {
  pid: number;
  started: number;
}

export interface BlockContext {
  // The game run the program is attached to; null while not connected, while a connect runs,
  // or when the status read after a connect failed.
  session: GameSession | null;
  locked: boolean;
  writeBlocked: boolean;
}

export function isEarlier(e: JournalEntry, session: GameSession | null): boolean {
  if (!session) return false;
  return (
    typeof e.proc_pid !== 'number' ||
    typeof e.proc_started !== 'number' ||
    e.proc_pid !== session.pid ||
    e.proc_started !== session.started
  );
}

// The message key saying why no undo can run now, or '' when one can: it needs a known game
// session and writes that are not blocked.
export function undoBlockReason(c: BlockContext): string {
  if (!c.session) return 'undoNoSession';
  if (c.writeBlocked) return c.locked ? 'writeLockedTip' : 'undoBlockedStale';
  return '';
}

// The message key saying why `e` cannot be undone, or '' when it can (its status aside).
export function blockReason(e: JournalEntry, c: BlockContext): string {
  if (!c.session) return 'undoNoSession';
  if (isEarlier(e, c.session)) return 'journalEarlier';
  return undoBlockReason(c);
}

// The first block reason among entries, or ''.
export function firstReason(entries: readonly JournalEntry[], c: BlockContext): string {
  for (const e of entries) {
    const r = blockReason(e, c);
    if (r) return r;
  }
  return '';
}

// The ids to undo for the given ones: the given ids in their order, then every `applied` entry
// of the whole journal sharing a group with one of them, in journal order, without duplicates.
export function undoSelection(given: readonly number[], entries: readonly JournalEntry[]): number[] {
  const byId = new Map(entries.map((e) => [e.id, e]));
  const groups = new Set<string>();
  for (const id of given) {
    const g = byId.get(id)?.group_id;
    if (g) groups.add(g);
  }
  const out: number[] = [];
  const seen = new Set<number>();
  for (const id of given) if (!seen.has(id)) seen.add(id), out.push(id);
  for (const e of entries) {
    if (e.status === 'applied' && e.group_id && groups.has(e.group_id) && !seen.has(e.id)) {
      seen.add(e.id);
      out.push(e.id);
    }
  }
  return out;
}

// The entries that cannot be undone until a settle: those that wait for one, and every entry of a
// CA/PA group one of whose entries waits (a group is undone whole).
export function waitingIds(entries: readonly JournalEntry[]): Set<number> {
  const groups = new Set<string>();
  for (const e of entries) if (e.pending && e.group_id) groups.add(e.group_id);
  const out = new Set<number>();
  for (const e of entries) if (e.pending || (e.group_id && groups.has(e.group_id))) out.add(e.id);
  return out;
}

// What the undo of a session selects: its `applied` entries that do not wait for a settle.
export function sessionUndoIds(session: Session, waiting: ReadonlySet<number>): number[] {
  return session.entries.filter((e) => e.status === 'applied' && !waiting.has(e.id)).map((e) => e.id);
}

// What the undo of one apply selects: the `applied` entries of the whole journal with that
// `apply_id`, or none while any entry of the apply waits for a settle.
export function applyUndoIds(applyId: string, entries: readonly JournalEntry[], waiting: ReadonlySet<number>): number[] {
  const all = entries.filter((e) => e.apply_id === applyId);
  if (all.some((e) => waiting.has(e.id))) return [];
  return all.filter((e) => e.status === 'applied').map((e) => e.id);
}

// Contract entries go to `contract_undo`; every other id, unknown ones included, to `undo`.
export function splitUndo(ids: readonly number[], entries: readonly JournalEntry[]): { attrs: number[]; contracts: number[] } {
  const kind = new Map(entries.map((e) => [e.id, e.field_kind]));
  const attrs: number[] = [];
  const contracts: number[] = [];
  for (const id of ids) (kind.get(id) === 'contract_field' ? contracts : attrs).push(id);
  return { attrs, contracts };
}

// A conflict: the game no longer holds what the entry wrote (`current_raw` against the
// `expected_raw` the entry left), or a newer entry on the same value is still applied, whose id
// `newer_id` then names (undoing that one first clears the way).
export interface UndoConflict {
  id: number;
  expected_raw: number;
  current_raw: number;
  newer_id?: number;
}

export interface UndoAnswer {
  restored: { id: number }[];
  conflicts: UndoConflict[];
  failed: { id: number; reason: string }[];
  groups: { ids: number[]; status: string }[];
}

export function emptyUndo(): UndoAnswer {
  return { restored: [], conflicts: [], failed: [], groups: [] };
}

// The answer of `undo` or `contract_undo`: absent lists count as empty; a conflict keeps
// `newer_id` only when it is an integer.
export function parseUndoAnswer(value: unknown): UndoAnswer {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const list = <T>(x: unknown): T[] => (Array.isArray(x) ? (x as T[]) : []);
  return {
    restored: list(v.restored),
    conflicts: list<UndoConflict>(v.conflicts).map(({ id, expected_raw, current_raw, newer_id }) =>
      Number.isInteger(newer_id) ? { id, expected_raw, current_raw, newer_id } : { id, expected_raw, current_raw }
    ),
    failed: list(v.failed),
    groups: list(v.groups)
  };
}

// Appends `b`'s lists to `a` (absent lists count as empty).
export function mergeUndo(a: UndoAnswer, b: Partial<UndoAnswer> | null | undefined): UndoAnswer {
  return {
    restored: [...a.restored, ...(b?.restored ?? [])],
    conflicts: [...a.conflicts, ...(b?.conflicts ?? [])],
    failed: [...a.failed, ...(b?.failed ?? [])],
    groups: [...a.groups, ...(b?.groups ?? [])]
  };
}

// The in-game display of a raw attribute value: raw / 5, rounded half up.
export function display(raw: number): number {
  return Math.floor(raw / 5 + 0.5);
}
