// main.svelte.ts — the main view's shared state: the connection phase and its status poll, the
// game date, the page and the open dialog, the busy flag of running writes, and the values the
// header, banners and write buttons derive from them (stale, locked, writeBlocked). One instance,
// created by the page; pages and dialogs read it and call its operations.
import { invoke } from '$lib/invoke';
import { effectiveRefDate, isValidDateText } from '$lib/dates';
import { errorFamilies, type AutoSnapshot, type Lang } from '$lib/messages';
import {
  failingChecks,
  isLocked,
  isStale,
  statusDiffers,
  type ConnStatus,
  type Phase,
  type RefSource
} from '$lib/frame/status';
import { PlayersState, type PlayerRow, type SearchAnswer } from './players.svelte';
import { EditingState } from '$lib/editing/editing.svelte';
import { ContractState } from '$lib/contracts/contract.svelte';
import { PanelState } from '$lib/editing/panel_state.svelte';
import { panelRowOf } from '$lib/editing/panel';

export type Page = 'players' | 'analysis' | 'dev';
export type DialogKey =
  | 'none'
  | 'confirm'
  | 'result'
  | 'bulk'
  | 'cconfirm'
  | 'rconfirm'
  | 'cresult'
  | 'filters'
  | 'transfer'
  | 'impReport'
  | 'journal'
  | 'undoConfirm'
  | 'undoResult'
  | 'gfx'
  | 'update';

export interface UpdateOffer {
  version: string;
  body?: string | null;
  [key: string]: unknown;
}

interface ConnectAnswer {
  count: number;
  build?: unknown;
  checks?: unknown;
  auto_snapshot?: AutoSnapshot;
}

interface GameDateAnswer {
  date?: string | null;
  source?: string | null;
}

export const statusPollMs = 3000;

// The query keys that the pages' player search clears.
const clearedQueryKeys = [
  'min_age', 'max_age', 'team', 'position_min', 'position_mode', 'min_ca', 'max_ca', 'min_pa',
  'max_pa', 'end_from', 'end_to', 'wage_min', 'wage_max', 'release', 'fee_min', 'fee_max',
  'est_value_min', 'est_value_max'
];

// Steps the Players page adds to the connect sequence (its panel re-read); rejects with a text.
export interface ConnectHooks {
  rereadPanel?: () => Promise<void>;
}

export class MainView {
  // connection
  phase = $state<Phase>('idle');
  errorText = $state('');
  playerCount = $state(0);
  connStatus = $state.raw<ConnStatus | null>(null);
  session = $state.raw<{ pid: number; started: number } | null>(null);
  autoSnapshot = $state.raw<AutoSnapshot | null>(null);
  writtenMarks = $state.raw<ReadonlySet<string>>(new Set());
  teamNames = $state.raw<string[]>([]);
  attributeNames = $state.raw<string[]>([]);
  refDate = $state('');
  refSource = $state<RefSource>('none');
  // view
  page = $state<Page>('players');
  dialog = $state<DialogKey>('none');
  #busy = $state(false);
  // The dialog whose close was asked for while busy: it closes when busy ends, if still open.
  #closeWhenIdle: DialogKey | null = null;
  dialogError = $state('');
  // update hooks (the update dialog and start-up check fill these)
  appVersion = $state('');
  foundUpdate = $state.raw<UpdateOffer | null>(null);
  noticeDismissed = $state(false);
  updateAutocheck = $state(false);
  // grid and the player open in the player panel
  gridCursor = $state<number | null>(null);
  viewportHeight = $state(600);

  readonly players = new PlayersState();
  readonly editing = new EditingState();
  readonly contracts = new ContractState();
  readonly panel = new PanelState();
  hooks: ConnectHooks = { rereadPanel: () => this.rereadPanel() };

  // The loaded grid row of the selected player (identity and uid), or null, and whether another
  // loaded row shares its identity.
  readonly #panelGrid = $derived.by(() => {
    const key = this.panel.key;
    return key === null ? { row: null, ambiguous: false } : panelRowOf(this.players.rows, key, this.panel.uid);
  });
  readonly #panelGridRow = $derived(this.#panelGrid.row);

  // The player the panel shows: the loaded grid row of the selected player, else the kept copy; null while no player is selected. Setting a row selects it; null closes the panel.
  get panelPlayer(): PlayerRow | null {
    return this.#panelGridRow ?? this.panel.copy;
  }
  set panelPlayer(row: PlayerRow | null) {
    this.panel.select(row);
  }

  // Whether another loaded player shares the selected player's name and birth date: the back end
  // refuses edits of that identity, so the panel's value inputs are disabled.
  get panelAmbiguous(): boolean {
    return this.#panelGrid.ambiguous;
  }

  // Whether the panel shows its not-found view: a re-read missed the player and the grid has no
  // row of it.
  get panelMissing(): boolean {
    return this.panel.notFound && this.#panelGridRow === null;
  }

  // Keeps the copy current while the grid has the selected player's row.
  syncPanelCopy(): void {
    const row = this.#panelGridRow;
    if (row && !this.panel.isFrom(row)) this.panel.select(row);
  }

  readonly stale = $derived(isStale(this.phase, this.connStatus));
  readonly locked = $derived(isLocked(this.phase, this.connStatus));
  readonly writeBlocked = $derived(this.stale || this.locked);
  readonly failingChecks = $derived(failingChecks(this.connStatus));
  readonly connected = $derived(this.phase === 'ready');

  // The reference date that counts, or null.
  get effectiveRefDate(): string | null {
    return effectiveRefDate(this.refDate, this.refSource);
  }

  // The user typed into the reference-date field.
  setUserRefDate(text: string): void {
    this.refDate = text;
    this.refSource = text.trim() !== '' ? 'user' : 'none';
  }

  // The error text of a failed write action.
  writeErrorText(lang: Lang, error: unknown): string {
    return errorFamilies.write(lang, String(error));
  }

  // The connect sequence, run by every connect button.
  async connect(lang: Lang): Promise<void> {
    if (this.phase === 'busy') return;
    this.phase = 'busy';
    this.errorText = '';
    // The game run the last connect attached to no longer counts: the status read after this
    // connect names the new one.
    this.session = null;
    try {
      const answer = await invoke<ConnectAnswer>('connect');
      this.playerCount = answer.count;
      this.autoSnapshot = answer.auto_snapshot ?? null;
      this.writtenMarks = new Set();
      // The grid comes back empty rather than drawing the old list's rows once more, only to
      // draw the new ones right after.
      this.players.clearRows();
      this.phase = 'ready';
      // The status and the game date are independent: both are read at once, and the grid's
      // first read waits for the date, which its filter key holds.
      await Promise.all([this.#readStatus(), this.loadGameDate()]);
      this.players.query = { ...this.players.query, offset: 0 };
      this.players.settledFilter = this.players.filterKey(this.effectiveRefDate);
      await this.players.search(0, this.effectiveRefDate);
      try {
        this.teamNames = await invoke<string[]>('team_names');
      } catch {
        this.teamNames = [];
      }
      await this.hooks.rereadPanel?.();
    } catch (e) {
      this.errorText = this.writeErrorText(lang, e);
      this.phase = 'idle';
    }
  }

  // Reads the session and connection status again (after a connect outside the connect sequence).
  async readStatusAgain(): Promise<void> {
    await this.#readStatus();
  }

  async #readStatus(): Promise<void> {
    try {
      const status = await invoke<ConnStatus>('connection_status');
      this.connStatus = status;
      this.session =
        status.connected && typeof status.pid === 'number' && typeof status.started === 'number'
          ? { pid: status.pid, started: status.started }
          : null;
    } catch {
      this.connStatus = null;
      this.session = null;
    }
  }

  // Reads the game date; a failed or dateless read never overwrites a date the user typed.
  async loadGameDate(): Promise<void> {
    try {
      const answer = await invoke<GameDateAnswer>('game_date');
      if (answer.source === 'memory' && typeof answer.date === 'string' && isValidDateText(answer.date)) {
        this.refDate = answer.date;
        this.refSource = 'memory';
        return;
      }
    } catch {
      // falls through: no date from the game
    }
    if (this.refSource !== 'user') this.refSource = 'none';
  }

  // One turn of the 3-second poll: only while ready and not busy, and an answer is kept only
  // when that still holds at its arrival and it differs from the kept status.
  async pollStatus(): Promise<void> {
    if (this.phase !== 'ready' || this.busy) return;
    let status: ConnStatus;
    try {
      status = await invoke<ConnStatus>('connection_status');
    } catch {
      return;
    }
    if (this.phase === 'ready' && !this.busy && statusDiffers(status, this.connStatus)) {
      this.connStatus = status;
    }
  }

  // The search the Analysis and Growth pages use to pick a player: the Players page's query with
  // every filter cleared (only its reference date kept), matching `text`, by name, from 0.
  async searchText(text: string, limit = 8): Promise<PlayerRow[]> {
    const cleared = Object.fromEntries(clearedQueryKeys.map((key) => [key, null]));
    const q = {
      ...this.players.query,
      ...cleared,
      text,
      free_agents_only: false,
      attrs: [],
      sort_by: 'name',
      desc: false,
      limit,
      offset: 0,
      ref_date: this.effectiveRefDate
    };
    return (await invoke<SearchAnswer>('search', { q })).rows;
  }

  // The panel's re-read after a connect: a name search with every other filter cleared; its
  // answer counts only while the same player is still selected. A failed read changes nothing.
  async rereadPanel(): Promise<void> {
    const copy = this.panel.copy;
    const key = this.panel.key;
    if (!copy || key === null) return;
    let rows: PlayerRow[];
    try {
      rows = await this.searchText(`${copy.first_name} ${copy.last_name}`, 500);
    } catch {
      return;
    }
    this.panel.reread(key, rows);
  }

  // Opens the player of row address `addr` (found by its name) in the Players page's panel;
  // a failed search or a missing row does nothing.
  async openPlayer(addr: PlayerRow['addr'], name: string): Promise<void> {
    try {
      const row = (await this.searchText(name, 100)).find((r) => r.addr === addr);
      if (!row) return;
      this.page = 'players';
      this.panelPlayer = row;
    } catch {
      // nothing to open
    }
  }

  // Whether an action that must not be interrupted runs (a preview, write, undo or bulk plan,
  // with the reading of the players it touched). When it ends, a close asked for meanwhile
  // happens, unless another dialog took the place of the one it was asked for.
  get busy(): boolean {
    return this.#busy;
  }
  set busy(on: boolean) {
    this.#busy = on;
    if (on) return;
    const asked = this.#closeWhenIdle;
    this.#closeWhenIdle = null;
    if (asked !== null && asked === this.dialog) this.closeDialog();
  }

  // The close rule of the dialogs: from undoConfirm back to the journal, else to none. While
  // busy the close is taken and happens once busy ends, so that no click on a close button is
  // lost; a dialog whose close would cut a running action short hides its close instead.
  closeDialog(): void {
    if (this.busy) {
      this.#closeWhenIdle = this.dialog;
      return;
    }
    this.dialog = this.dialog === 'undoConfirm' ? 'journal' : 'none';
    this.dialogError = '';
  }

  // The Journal dialog's opener (it loads the entries before the dialog shows); without one the
  // dialog opens as it is.
  journalOpener: (() => void) | null = null;

  openJournal(): void {
    if (this.journalOpener) this.journalOpener();
    else this.dialog = 'journal';
  }

  // Opens the update dialog; with `autocheck` it checks at once.
  openUpdate(autocheck: boolean): void {
    this.updateAutocheck = autocheck;
    this.dialog = 'update';
  }
}
