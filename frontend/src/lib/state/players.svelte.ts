// players.svelte.ts — the Players page's loaded rows and its query, kept by the main view so they
// survive page switches. The frame needs only "search from offset 0" (after a connect) and the
// rows; the Players page grows the query, paging and the player panel on top of this.
import { invoke } from '$lib/invoke';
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

export const pageLimit = 200;

export class PlayersState {
  #rows = $state.raw<PlayerRow[]>([]);
  #total = $state(0);
  #seq = 0;
  query = $state.raw<Query>({ sort_by: 'name', desc: false, limit: pageLimit, offset: 0 });

  get rows() {
    return this.#rows;
  }
  get total() {
    return this.#total;
  }

  // Runs `search` with the page's query from `offset`, `ref_date` set from the frame; answers
  // of older requests are dropped. Rejects with the error text.
  async search(offset: number, refDate: string | null): Promise<void> {
    const seq = ++this.#seq;
    const q = { ...this.query, offset, ref_date: refDate };
    const answer = await invoke<SearchAnswer>('search', { q });
    if (seq !== this.#seq) return;
    imageRegistry.remember(answer.rows);
    this.#rows = answer.rows;
    this.#total = answer.total;
  }

  // Whether the row at an index of the whole result is among the loaded rows.
  isLoaded(index: number): boolean {
    const offset = Number(this.query.offset ?? 0);
    return index >= offset && index < offset + this.#rows.length;
  }
}
