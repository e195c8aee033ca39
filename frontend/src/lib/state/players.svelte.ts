// players.svelte.ts — the Players page's filter state, its side panel's flags and its loaded
// window of rows, kept by the main view so they survive page switches. `search` reads one window
// of the result built from the filter; answers of older reads are dropped (request counter), a
// read already in flight for the same window is not repeated, and a failed read keeps the rows
// and sets `error` for the grid.
// `pending` names the window of the latest read in flight, so the grid does not start another
// read for rows that one will bring. While the user scrolls, the grid reads the next window ahead
// (`readAhead`) with the query of the loaded rows; `takeAhead` makes it the loaded window at once
// when the visible rows need it. A read ahead is forgotten when a read of another query starts.
import { invoke } from '$lib/invoke';
import { buildQuery, defaultFilter, defaultSections, rowWindow, type FilterState, type SectionFlags } from '$lib/players/filter';
import type { WindowRead } from '$lib/grid/grid_window';
import { imageRegistry } from './image_registry';

export interface PlayerRow {
  addr: string | number;
  first_name: string;
  last_name: string;
  birth: string | null;
  club: string | null;
  uid: number | null;
  club_uid: number | null;
  ca: number | null;
  pa: number | null;
  positions?: unknown;
  [key: string]: unknown;
}

export interface SearchAnswer {
  total: number;
  rows: PlayerRow[];
}

export type Query = Record<string, unknown>;

export const pageLimit = rowWindow;

// A query without its window (offset and limit): reads of one list share it.
function keyOf(q: Query): string {
  return JSON.stringify({ ...q, offset: undefined, limit: undefined });
}

export class PlayersState {
  #rows = $state.raw<PlayerRow[]>([]);
  #total = $state(0);
  #offset = $state(0);
  #seq = 0;
  #inFlight: string | null = null;
  // Not reactive on purpose: a read that fails clears it without making the grid read again at
  // once (the next scroll, resize or filter change does).
  #pending: WindowRead | null = null;
  // The query of the loaded rows without offset and limit, the window read ahead with that query
  // and the read ahead in flight (its offset); `#aheadGen` rises when the query changes, so that
  // a read ahead of an older query is dropped.
  #rowsKey = '';
  #ahead: { key: string; offset: number; rows: PlayerRow[]; total: number } | null = null;
  #aheadAt: number | null = null;
  #aheadGen = 0;
  filter = $state<FilterState>(defaultFilter());
  // Whether the filter side panel is open, and which of its sections are.
  sidePanelOpen = $state(true);
  sections = $state<SectionFlags>(defaultSections());
  // The last query sent (the pickers of other pages start from it).
  query = $state.raw<Query>({ sort_by: 'name', desc: false, limit: pageLimit, offset: 0 });
  loading = $state(false);
  error = $state('');
  // The filter key (`filterKey`) of the last read from offset 0 started for a filter change or by
  // the connect sequence, null before the first look at it: the filter timer reads only for
  // another key, so a game date that joins the key while a connect reads the list is read once.
  settledFilter: string | null = null;

  // The filter as far as the result depends on it: everything but the column set, with the
  // reference date that counts.
  filterKey(refDate: string | null): string {
    return JSON.stringify({ ...$state.snapshot(this.filter), columns: undefined, refDate });
  }

  get rows() {
    return this.#rows;
  }
  get total() {
    return this.#total;
  }
  get offset() {
    return this.#offset;
  }
  // The window of the latest read in flight, or null.
  get pending(): WindowRead | null {
    return this.#pending;
  }

  // Reads the window at `offset` (`limit` rows) with the filter and reference date; rejects with
  // the error text (also kept in `error`). A repeat of the read in flight resolves at once.
  async search(offset: number, refDate: string | null, limit = rowWindow): Promise<void> {
    const q = buildQuery($state.snapshot(this.filter) as FilterState, refDate, offset, limit);
    const key = JSON.stringify(q);
    if (key === this.#inFlight) return;
    const queryKey = keyOf(q);
    if (queryKey !== this.#rowsKey) this.#forgetAhead();
    const seq = ++this.#seq;
    this.#inFlight = key;
    this.#pending = { offset, limit };
    this.query = q;
    this.loading = true;
    try {
      const answer = await invoke<SearchAnswer>('search', { q });
      if (seq !== this.#seq) return;
      imageRegistry.remember(answer.rows);
      this.#rows = answer.rows;
      this.#total = answer.total;
      this.#offset = offset;
      this.#rowsKey = queryKey;
      this.error = '';
    } catch (e) {
      if (seq === this.#seq) this.error = String(e);
      throw e;
    } finally {
      if (seq === this.#seq) {
        this.#inFlight = null;
        this.#pending = null;
        this.loading = false;
      }
    }
  }

  // Reads the window at `offset` ahead of need, with the query of the loaded rows; nothing while a
  // read is in flight (its answer may change the query), when that window is already read or
  // being read, or without loaded rows. A failed read ahead is forgotten.
  async readAhead(offset: number): Promise<void> {
    if (this.#pending || this.#rows.length === 0 || keyOf(this.query) !== this.#rowsKey) return;
    if (this.#aheadAt === offset || (this.#ahead?.key === this.#rowsKey && this.#ahead.offset === offset)) return;
    if (offset === this.#offset) return;
    const gen = this.#aheadGen;
    const key = this.#rowsKey;
    this.#aheadAt = offset;
    try {
      const answer = await invoke<SearchAnswer>('search', { q: { ...this.query, offset, limit: rowWindow } });
      if (gen === this.#aheadGen) this.#ahead = { key, offset, rows: answer.rows, total: answer.total };
    } catch {
      // Read again when needed.
    } finally {
      if (gen === this.#aheadGen && this.#aheadAt === offset) this.#aheadAt = null;
    }
  }

  // Makes the window read ahead the loaded window when it holds the rows `first` to `last` (past
  // the last) and belongs to the query of the loaded rows; a read in flight is then dropped.
  // Returns whether it did.
  takeAhead(first: number, last: number): boolean {
    const a = this.#ahead;
    if (!a || a.key !== this.#rowsKey || first < a.offset || last > a.offset + a.rows.length) return false;
    this.#seq++;
    this.#inFlight = null;
    this.#pending = null;
    this.loading = false;
    this.#ahead = null;
    imageRegistry.remember(a.rows);
    this.#rows = a.rows;
    this.#total = a.total;
    this.#offset = a.offset;
    this.query = { ...this.query, offset: a.offset, limit: rowWindow };
    return true;
  }

  #forgetAhead(): void {
    this.#aheadGen++;
    this.#ahead = null;
    this.#aheadAt = null;
  }

  // Forgets the loaded window (a new list was loaded: its rows belong to the old one); an answer
  // still in flight is dropped. The filter stays.
  clearRows(): void {
    this.#forgetAhead();
    this.#rowsKey = '';
    this.#seq++;
    this.#inFlight = null;
    this.#pending = null;
    this.loading = false;
    this.#rows = [];
    this.#total = 0;
    this.#offset = 0;
  }

  // Puts fresh rows (read again after a write) in place of the loaded rows of the same players.
  replaceRows(fresh: readonly PlayerRow[]): void {
    this.#forgetAhead();
    const byId = new Map(fresh.map((r) => [`${r.first_name}|${r.last_name}|${r.birth ?? ''}`, r]));
    this.#rows = this.#rows.map((r) => byId.get(`${r.first_name}|${r.last_name}|${r.birth ?? ''}`) ?? r);
    imageRegistry.remember(this.#rows);
  }

  // Whether the row at an index of the whole result is among the loaded rows.
  isLoaded(index: number): boolean {
    return index >= this.#offset && index < this.#offset + this.#rows.length;
  }

  // The loaded row at an index of the whole result, or null.
  rowAt(index: number): PlayerRow | null {
    return this.isLoaded(index) ? this.#rows[index - this.#offset] : null;
  }
}
