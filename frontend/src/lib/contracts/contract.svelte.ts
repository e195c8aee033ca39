// contract.svelte.ts — the contract of the player shown in the panel and the contract staging
// list of the run: reading with `contract_get` (answers for a player no longer shown are
// dropped), staging typed values, and the write (preview → confirmation → `contract_apply` with
// `confirmed` true and the values seen → result → contract read again).
import { invoke } from '$lib/invoke';
import type { Lang } from '$lib/messages';
import type { MainView } from '$lib/state/main.svelte';
import type { PlayerRow } from '$lib/state/players.svelte';
import { identityKey, type Identity } from '$lib/editing/staging';
import type { Contract } from './contract_values';

export interface ContractEdit {
  identity: Identity;
  field: string;
  value: number | string | null;
  op?: 'remove';
  expected_old?: { width: number; value: number };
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
      const marks = new Set(view.writtenMarks);
      for (const a of answer.applied) {
        const id = identityKey(a.edit.identity);
        if (a.edit.op === 'remove') for (const m of [...marks]) if (m.startsWith(id + '|c:clause:')) marks.delete(m);
      }
      for (const a of answer.applied) if (a.edit.op !== 'remove') marks.add(identityKey(a.edit.identity) + '|c:' + a.edit.field);
      view.writtenMarks = marks;
      const applied = new Set(answer.applied.map((a) => keyOf(a.edit)));
      this.list = this.list.filter((s) => !applied.has(keyOf(s.edit)));
      view.dialog = 'cresult';
      if (answer.applied.length > 0 && view.panelPlayer) await this.read(view, view.panelPlayer, lang);
    } catch (e) {
      view.dialogError = view.writeErrorText(lang, e);
    } finally {
      view.busy = false;
    }
  }
}
