// journal.svelte.ts — the Journal dialog's state, owned by the main view for the whole run: the
// entries, the expanded flags, the undo selection and the merged undo result; opening, undoing
// one entry, apply or session, and the undo itself (`undo` first, then `contract_undo`).
import { invoke } from '$lib/invoke';
import { refreshWritten } from '$lib/editing/editing.svelte';
import { identityKey } from '$lib/state/image_registry';
import type { Lang } from '$lib/messages';
import type { MainView } from '$lib/state/main.svelte';
import {
  applyUndoIds, emptyUndo, mergeUndo, parseUndoAnswer, sessionsOf, splitUndo, undoBlockReason, undoSelection, waitingIds,
  type BlockContext, type JournalEntry, type UndoAnswer
} from './journal';
import { contractStartOf } from './entry_text';
import { applyKey, entriesByApply, sessionKey } from './journal_lines';
import { LineLayout, listTop, type Place } from './line_layout';

export class JournalState {
  entries = $state.raw<JournalEntry[]>([]);
  expanded = $state<Record<string, boolean>>({});
  selection = $state.raw<number[]>([]);
  result = $state.raw<UndoAnswer | null>(null);
  // The dialog's list: the heights of its lines as measured while it was shown, and where the user
  // left it (its line at the top of the view and how far into it, or its end). Both are kept
  // while the confirmation and the result of an undo are shown in its place, which unmount it, so
  // that it comes back on the same lines; each opening starts them anew, at the top.
  readonly layout = new LineLayout(28);
  place: Place = listTop;
  readonly #view: MainView;

  constructor(view: MainView) {
    this.#view = view;
  }

  readonly sessions = $derived(sessionsOf(this.entries));
  // The entries no undo is offered on until their settle (waitingIds).
  readonly waiting = $derived(waitingIds(this.entries));
  // The entries of each apply, for its header's undo and tip.
  readonly byApply = $derived(entriesByApply(this.entries));

  // The contract start of an entry's player, for contract dates kept as day counts.
  startOf(e: JournalEntry | undefined): string | null {
    return e ? contractStartOf(e, this.#view.players.rows, this.#view.panelPlayer) : null;
  }

  // Undo is offered only while connected with a known game session.
  get block(): BlockContext {
    const v = this.#view;
    return { session: v.phase === 'ready' ? v.session : null, locked: v.locked, writeBlocked: v.writeBlocked };
  }

  async #load(): Promise<void> {
    this.entries = await invoke<JournalEntry[]>('journal_list', { sessionId: null });
  }

  // Opens the dialog: loads the entries and expands only the newest session and its applies;
  // a failed load goes to the error banner and opens nothing.
  // While connected without a known session (its status read failed), the status is read again
  // first, so that the entries of this game run can be undone.
  async open(lang: Lang): Promise<void> {
    const v = this.#view;
    v.dialogError = '';
    if (v.phase === 'ready' && !v.session) await v.readStatusAgain();
    try {
      await this.#load();
    } catch (e) {
      v.errorText = v.writeErrorText(lang, e);
      return;
    }
    // A long journal's parse, its groupings and the drawing of its list each take a task of
    // their own (some 50 ms each at 50,000 entries), so that the page answers in between.
    await nextTask();
    const flags: Record<string, boolean> = {};
    const newest = this.sessions[0];
    if (newest) {
      flags[sessionKey(newest)] = true;
      for (const e of newest.entries) if (e.apply_id) flags[applyKey(e.apply_id)] = true;
    }
    void this.waiting;
    void this.byApply;
    await nextTask();
    this.expanded = flags;
    this.layout.forget();
    this.place = listTop;
    v.dialog = 'journal';
  }

  toggle(key: string): void {
    this.expanded[key] = !this.expanded[key];
  }

  // Selects `ids` with their groups and shows the confirmation; an empty list does nothing.
  select(ids: readonly number[]): void {
    if (ids.length === 0) return;
    this.selection = undoSelection(ids, this.entries);
    this.#view.dialogError = '';
    this.#view.dialog = 'undoConfirm';
  }

  // From a write result: the applied entries of that apply (none while one of its entries waits
  // for a settle); a failed load changes nothing.
  async undoApply(applyId: string): Promise<void> {
    try {
      await this.#load();
    } catch {
      return;
    }
    this.select(applyUndoIds(applyId, this.entries, this.waiting));
  }

  // The confirmed undo. A failure stays on the confirmation with its text; when `undo` succeeded
  // and `contract_undo` failed, the result shows what was restored along with the failure, and
  // the players it touched are refreshed.
  async confirm(lang: Lang): Promise<void> {
    const v = this.#view;
    if (v.busy || undoBlockReason(this.block) !== '') return;
    v.busy = true;
    v.dialogError = '';
    try {
      const { attrs, contracts } = splitUndo(this.selection, this.entries);
      let merged = emptyUndo();
      if (attrs.length) merged = mergeUndo(merged, parseUndoAnswer(await invoke('undo', { entryIds: attrs, confirmed: true })));
      if (contracts.length) {
        try {
          merged = mergeUndo(merged, parseUndoAnswer(await invoke('contract_undo', { entryIds: contracts, confirmed: true })));
        } catch (e) {
          if (merged.restored.length === 0) throw e;
          const reason = v.writeErrorText(lang, e);
          merged = mergeUndo(merged, { failed: contracts.map((id) => ({ id, reason })) });
        }
      }
      this.result = merged;
      v.dialog = 'undoResult';
      await this.#afterUndo(merged, lang);
      try {
        await this.#load();
      } catch {
        // the list shows its last state
      }
    } catch (e) {
      v.dialogError = v.writeErrorText(lang, e);
    } finally {
      v.busy = false;
    }
  }

  // Restored fields lose their written marks; a conflicting field keeps its mark, since the
  // program's value was not taken back. The players of restored, conflicting and failed entries
  // are read again from the game as after a write: a conflict means the game moved on, a failed
  // write leaves the byte unknown, and the host's player list still holds the written values, so a
  // search would bring those back. That read takes the panel player's contract along when it finds
  // him; when it does not, his contract is still read once when one of his contract entries was
  // restored, conflicts or failed.
  async #afterUndo(result: UndoAnswer, lang: Lang): Promise<void> {
    const v = this.#view;
    const restored = idsOf(result.restored);
    const touched = new Set([...restored, ...idsOf(result.conflicts), ...idsOf(result.failed)]);
    const keys = this.entries.filter((e) => restored.has(e.id)).map(markKey);
    if (keys.length && v.writtenMarks.size) {
      const marks = new Set(v.writtenMarks);
      for (const k of keys) marks.delete(k);
      v.writtenMarks = marks;
    }
    const entries = this.entries.filter((e) => touched.has(e.id));
    const contractRead = entries.length > 0 && (await refreshWritten(v, entries, lang));
    const panel = v.panelPlayer;
    const panelContract = (e: JournalEntry) => panel !== null && e.field_kind === 'contract_field' && samePlayer(e, panel);
    if (!contractRead && panel && entries.some(panelContract)) await v.contracts.read(v, panel, lang);
  }
}

// The written-field marker of an entry: identity key + "|c:" + field for contracts, + "|" + field
// (or attr) for CA/PA, + "|" + attr otherwise.
export function markKey(e: JournalEntry): string {
  const id = identityKey(e.first_name, e.last_name, e.birth);
  if (e.field_kind === 'contract_field') return `${id}|c:${e.field}`;
  if (e.field_kind === 'ca_pa') return `${id}|${e.field || e.attr}`;
  return `${id}|${e.attr}`;
}

// Lets the page draw and answer before going on. Where the browser offers it, the rest goes on
// ahead of other waiting tasks (scheduler.yield), else after them.
function nextTask(): Promise<unknown> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  return scheduler?.yield ? scheduler.yield() : new Promise((resolve) => setTimeout(resolve, 0));
}

const idsOf = (items: readonly { id: number }[]) => new Set(items.map((i) => i.id));

function samePlayer(e: JournalEntry, p: { first_name: string; last_name: string; birth?: string | null }): boolean {
  return e.first_name === p.first_name && e.last_name === p.last_name && e.birth === (p.birth ?? '');
}
