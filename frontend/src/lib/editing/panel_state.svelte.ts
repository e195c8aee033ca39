// panel_state.svelte.ts — what the player panel keeps for the run: the selected player's identity
// key and uid, a copy of its row, whether a re-read after a connect no longer found it, which
// attribute groups are collapsed (goalkeeper at start) and the CA/PA message (a message key, so it
// follows a change of language). The main view owns one; the shown player (the loaded grid row of
// the selected player, else the copy) is derived there.
import type { PlayerRow } from '$lib/state/players.svelte';
import { panelRowOf } from './panel';
import { identityKey } from './staging';

export class PanelState {
  key = $state<string | null>(null);
  // The selected row's uid: where two players share the identity, it names the one selected.
  uid = $state<number | null>(null);
  copy = $state.raw<PlayerRow | null>(null);
  notFound = $state(false);
  collapsed = $state<Record<string, boolean>>({ goalkeeper: true });
  abilityMessage = $state<'' | 'abilityRange'>('');
  #from: PlayerRow | null = null;

  // Whether the copy was taken from this very row object.
  isFrom(row: PlayerRow): boolean {
    return row === this.#from;
  }

  // Selects `row` (copying its row and attribute list), or closes the panel with null.
  select(row: PlayerRow | null): void {
    if (row === null) {
      this.key = null;
      this.uid = null;
      this.copy = null;
      this.#from = null;
      this.notFound = false;
      this.abilityMessage = '';
      return;
    }
    const key = identityKey(row);
    if (key !== this.key) this.abilityMessage = '';
    this.key = key;
    this.uid = row.uid;
    this.#from = row;
    this.copy = { ...row, attrs: Array.isArray(row.attrs) ? [...row.attrs] : row.attrs };
    this.notFound = false;
  }

  // Takes the answer of a re-read: the row of the selected player (identity, and uid where it is
  // known) becomes the copy, and when none has it the not-found flag is set. Rows of a player no
  // longer selected change nothing.
  reread(forKey: string, rows: readonly PlayerRow[]): void {
    if (this.key !== forKey) return;
    const row = panelRowOf(rows, forKey, this.uid).row;
    if (row) this.select(row);
    else this.notFound = true;
  }
}
