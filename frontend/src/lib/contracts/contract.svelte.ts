// contract.svelte.ts — the contract of the player shown in the panel and the contract staging
// list of the run: reading with `contract_get` (answers for a player no longer shown are
// dropped), staging typed values, the write (preview → confirmation → `contract_apply` with
// `confirmed` true and the values seen → result → the players sent and the contract read again), and
// the removal of one clause (its own preview → confirmation with the item bytes and list signature
// seen → apply).
import { invoke } from '$lib/invoke';
import { refreshWritten } from '$lib/editing/editing.svelte';
import { msg, type Lang } from '$lib/messages';
import type { MainView } from '$lib/state/main.svelte';
import type { PlayerRow } from '$lib/state/players.svelte';
import { identityKey, type Identity } from '$lib/editing/staging';
import type { Clause, Contract } from './contract_values';

export interface ContractEdit {
  identity: Identity;
  field: string;
  value: number | string | null;
  op?: 'remove';
  expected_old?: { width: number; value: number } | { bytes: string; sig: string };
}

export interface ContractStaged {
  edit: ContractEdit;
  before: string;
}

export interface ContractPreviewItem {
  edit: ContractEdit;
  resolved: boolean;
  error?: string | null;
  old_display?: string | number | null;
  new_display?: string | number | null;
  written_display?: string | number | null;
  old_raw?: number | null;
  old_width?: number | null;
  op?: string | null;
  old_bytes?: string | null;
  sig?: string | null;
  after?: Clause[] | null;
}

// The removal previewed and waiting for its confirmation.
export interface PendingRemoval {
  edit: ContractEdit;
  item: ContractPreviewItem | null;
}

// The removal as it can be sent: only an item that resolved without error, planned as a removal
// and carrying the item bytes and list signature it saw, gets its expected_old.
export function readyRemoval(r: PendingRemoval | null): ContractEdit | null {
  const item = r?.item;
  if (!r || !item || !item.resolved || item.error || item.op !== 'remove') return null;
  if (typeof item.old_bytes !== 'string' || typeof item.sig !== 'string') return null;
  return { ...r.edit, expected_old: { bytes: item.old_bytes, sig: item.sig } };
}

// The written-field markers after a contract write: an applied removal drops the player's clause
// marks (later clauses moved up, so their keys now name other clauses); every other applied edit
// adds its own mark.
export function marksAfterApply(marks: ReadonlySet<string>, applied: readonly { edit: ContractEdit }[]): Set<string> {
  const out = new Set(marks);
  for (const a of applied) {
    if (a.edit.op !== 'remove') continue;
    const prefix = identityKey(a.edit.identity) + '|c:clause:';
    for (const m of [...out]) if (m.startsWith(prefix)) out.delete(m);
  }
  for (const a of applied) if (a.edit.op !== 'remove') out.add(identityKey(a.edit.identity) + '|c:' + a.edit.field);
  return out;
}

export interface ContractApplyAnswer {
  applied: { edit: ContractEdit }[];
  skipped: { edit: ContractEdit; reason: string; rollback?: string }[];
  failed: { edit: ContractEdit; reason: string; rollback?: string }[];
  backup_path?: string | null;
}

const keyOf = (e: ContractEdit) => identityKey(e.identity) + '|' + e.field;

export function identityOf(row: PlayerRow): Identity {
  return { first_name: row.first_name, last_name: row.last_name, birth: row.birth ?? '' };
}

export class ContractState {
  answer = $state.raw<{ linked: boolean; contract?: Contract } | null>(null);
  loading = $state(false);
  list = $state.raw<ContractStaged[]>([]);
  preview = $state.raw<ContractPreviewItem[]>([]);
  result = $state.raw<ContractApplyAnswer | null>(null);
  removal = $state.raw<PendingRemoval | null>(null);
  #for = '';

  get usable(): Contract | null {
    return this.answer?.linked && this.answer.contract ? this.answer.contract : null;
  }

  // Reads the contract of `row`; a new player empties the state first.
  async read(view: MainView, row: PlayerRow, lang: Lang): Promise<void> {
    const key = identityKey(row);
    if (key !== this.#for) this.answer = null;
    this.#for = key;
    this.loading = true;
    try {
      const answer = await invoke<{ linked: boolean; contract?: Contract }>('contract_get', {
        identity: identityOf(row),
        addr: typeof row.addr === 'number' ? row.addr : null
      });
      if (this.#for === key) this.answer = answer;
    } catch (e) {
      if (this.#for === key) {
        this.answer = { linked: false };
        view.errorText = view.writeErrorText(lang, e);
      }
    } finally {
      if (this.#for === key) this.loading = false;
    }
  }

  // Stages a value; the contract's own value again removes the entry.
  stage(edit: ContractEdit, before: string, current: number | string | null): void {
    const key = keyOf(edit);
    const out = this.list.filter((s) => keyOf(s.edit) !== key);
    if (edit.value !== current) out.push({ edit, before });
    this.list = out;
  }

  stagedValue(row: PlayerRow, field: string): number | string | null | undefined {
    const key = identityKey(row) + '|' + field;
    return this.list.find((s) => keyOf(s.edit) === key)?.edit.value;
  }

  unstage(row: PlayerRow, field: string): void {
    const key = identityKey(row) + '|' + field;
    this.list = this.list.filter((s) => keyOf(s.edit) !== key);
  }

  revertPlayer(row: PlayerRow): void {
    const prefix = identityKey(row) + '|';
    this.list = this.list.filter((s) => !keyOf(s.edit).startsWith(prefix));
  }

  // Drops the player's staged clause entries: after a removal the later clauses of a kind move
  // up, so the keys of those entries would name other clauses.
  dropClauseEntries(identity: Identity): void {
    const prefix = identityKey(identity) + '|clause:';
    this.list = this.list.filter((s) => {
      const key = keyOf(s.edit);
      return !(key.startsWith(prefix) && key.includes('#', prefix.length));
    });
  }

  countFor(row: PlayerRow): number {
    const prefix = identityKey(row) + '|';
    return this.list.filter((s) => keyOf(s.edit).startsWith(prefix)).length;
  }

  async runPreview(view: MainView, lang: Lang): Promise<void> {
    if (this.list.length === 0 || view.busy) return;
    view.busy = true;
    view.dialogError = '';
    try {
      const answer = await invoke<{ items: ContractPreviewItem[] }>('contract_preview', {
        edits: this.list.map((s) => s.edit)
      });
      this.preview = answer.items;
      view.dialog = 'cconfirm';
    } catch (e) {
      view.errorText = view.writeErrorText(lang, e);
    } finally {
      view.busy = false;
    }
  }

  // The write with the values the preview saw; applied entries leave the list and are marked.
  async write(view: MainView, lang: Lang): Promise<void> {
    if (view.busy || view.writeBlocked || this.list.length === 0) return;
    view.busy = true;
    view.dialogError = '';
    try {
      const seen = new Map(this.preview.filter((i) => i.resolved && typeof i.old_raw === 'number').map((i) => [keyOf(i.edit), i]));
      const edits = this.list.map((s) => {
        const item = seen.get(keyOf(s.edit));
        return item ? { ...s.edit, expected_old: { width: item.old_width ?? 4, value: item.old_raw as number } } : s.edit;
      });
      const answer = await invoke<ContractApplyAnswer>('contract_apply', { edits, confirmed: true });
      this.result = answer;
      view.writtenMarks = marksAfterApply(view.writtenMarks, answer.applied);
      const applied = new Set(answer.applied.map((a) => keyOf(a.edit)));
      this.list = this.list.filter((s) => !applied.has(keyOf(s.edit)));
      view.dialog = 'cresult';
      await this.#afterApply(view, answer, lang);
    } catch (e) {
      view.dialogError = view.writeErrorText(lang, e);
    } finally {
      view.busy = false;
    }
  }

  // After every apply, whatever it changed: the players of its edits are read again from the game
  // as after an attribute write (the grid shows their wage, dates and release fee), and with them
  // the shown player's contract, once. An edit that applied nothing ("changed since preview")
  // means the game moved the value on, so the screen must not keep the one the preview saw.
  async #afterApply(view: MainView, answer: ContractApplyAnswer, lang: Lang): Promise<void> {
    const sent = [...answer.applied, ...answer.skipped, ...answer.failed].map((a) => a.edit.identity);
    if (sent.length === 0) return;
    const contractRead = await refreshWritten(view, sent, lang);
    if (!contractRead && view.panelPlayer) await this.read(view, view.panelPlayer, lang);
  }

  // Previews the removal of one clause (its field key) of `row` and opens its confirmation.
  async previewRemoval(view: MainView, lang: Lang, row: PlayerRow, field: string): Promise<void> {
    if (view.busy || view.writeBlocked) return;
    view.busy = true;
    view.dialogError = '';
    const edit: ContractEdit = { identity: identityOf(row), field, value: null, op: 'remove' };
    try {
      const answer = await invoke<{ items: ContractPreviewItem[] }>('contract_preview', { edits: [edit] });
      this.removal = { edit, item: answer.items[0] ?? null };
      view.dialog = 'rconfirm';
    } catch (e) {
      view.errorText = view.writeErrorText(lang, e);
    } finally {
      view.busy = false;
    }
  }

  // Writes the confirmed removal with the item bytes and signature its preview saw.
  async confirmRemoval(view: MainView, lang: Lang): Promise<void> {
    const pending = this.removal;
    const row = view.panelPlayer;
    if (!pending || !row || view.busy || view.writeBlocked) return;
    const edit = readyRemoval(pending);
    if (!edit) {
      view.dialogError = msg(lang, 'unresolved');
      return;
    }
    view.busy = true;
    view.dialogError = '';
    try {
      const answer = await invoke<ContractApplyAnswer>('contract_apply', { edits: [edit], confirmed: true });
      this.result = answer;
      view.writtenMarks = marksAfterApply(view.writtenMarks, answer.applied);
      view.dialog = 'cresult';
      if (answer.applied.length > 0) this.dropClauseEntries(pending.edit.identity);
      await this.#afterApply(view, answer, lang);
    } catch (e) {
      view.dialogError = view.writeErrorText(lang, e);
    } finally {
      view.busy = false;
    }
  }
}
