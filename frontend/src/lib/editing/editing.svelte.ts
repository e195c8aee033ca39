// editing.svelte.ts — the attribute edits of the run: the staging list, the CA options, the last
// preview and write answers, and the write wizard (preview → confirmation → write with
// `confirmed` true → result → refresh of the written players). Nothing is written while the user
// edits. Held by the main view for the whole run; the Players page and its dialogs call it.
import { invoke } from '$lib/invoke';
import type { MainView } from '$lib/state/main.svelte';
import type { PlayerRow } from '$lib/state/players.svelte';
import { needsRefDate, queryForAll } from '$lib/players/filter';
import { errorFamilies, msg as msgOf, type Lang } from '$lib/messages';
import { checkRules, newRule, rulesToSend, type BulkRule } from './bulk';
import { panelRowOf } from './panel';
import {
  caOptions, distinctIdentities, entryKey, identityKey, merge, stage, stagedValue,
  type Edit, type Identity, type Staged
} from './staging';

export interface PreviewItem {
  edit: Edit;
  resolved: boolean;
  error: string | null;
  warnings?: string[];
  old_display?: number | null;
  new_display?: number | null;
  ca?: { old: number; new: number; estimated: boolean; margin: number; pa_old: number; pa_new: number; message?: string };
}

export interface ApplyAnswer {
  applied: { edit: Edit }[];
  skipped: { edit: Edit; reason: string }[];
  failed: { edit: Edit; reason: string }[];
  groups: { first_name: string; last_name: string; failed?: { reason: string; rollback: string } }[];
  apply_id?: string | null;
  backup_path?: string | null;
}

// One line of an import or bulk report: an entry or value that was not staged, and why.
export interface ReportItem extends Identity {
  field?: string | null;
  reason: string;
}

export interface ImportAnswer {
  staged: Staged[];
  report: {
    matched: number;
    not_found: number;
    ambiguous: number;
    staged: number;
    unchanged: number;
    rejected: number;
    items: ReportItem[];
  };
}

export interface BulkPlan {
  store_gen: number;
  staged: (Staged & { clamped: boolean })[];
  report: { players: number; edits: number; clamped: number; unchanged: number; rejected: number; items: ReportItem[] };
}

export class EditingState {
  list = $state.raw<Staged[]>([]);
  // The last edit-pack import, shown by the import report dialog; `replaced` counts the staged
  // entries it replaced.
  imported = $state.raw<{ report: ImportAnswer['report']; replaced: number } | null>(null);
  readonly bulk = new BulkState(this);
  autoCa = $state(true);
  manualCa = $state<Record<string, string>>({});
  preview = $state.raw<PreviewItem[]>([]);
  result = $state.raw<ApplyAnswer | null>(null);

  readonly byKey = $derived(new Map(this.list.map((s) => [entryKey(s.edit), s])));

  stage(edit: Edit, before: number): void {
    this.list = stage(this.list, edit, before);
  }

  unstage(key: string): void {
    this.list = this.list.filter((s) => entryKey(s.edit) !== key);
  }

  discard(): void {
    this.list = [];
  }

  merge(items: Staged[]): number {
    const { list, replaced } = merge(this.list, items);
    this.list = list;
    return replaced;
  }

  // Merges an edit-pack import into the list in answer order and keeps its report.
  acceptImport(answer: ImportAnswer): void {
    const replaced = this.merge(answer.staged.map((s) => ({ edit: s.edit, before: s.before })));
    this.imported = { report: answer.report, replaced };
  }

  // The staged value of an entry key, or undefined.
  valueOf(key: string): number | undefined {
    const s = this.byKey.get(key);
    return s ? stagedValue(s.edit) : undefined;
  }

  countFor(row: PlayerRow): number {
    const prefix = identityKey(row) + '|';
    let n = 0;
    for (const key of this.byKey.keys()) if (key.startsWith(prefix)) n += 1;
    return n;
  }

  // Step 1: the preview of every staged edit; opens the confirm dialog. A failure sets the
  // main view's error text.
  async runPreview(view: MainView, lang: Parameters<MainView['writeErrorText']>[0]): Promise<void> {
    if (this.list.length === 0 || view.busy) return;
    view.busy = true;
    view.dialogError = '';
    try {
      const answer = await invoke<{ items: PreviewItem[] }>('preview_apply', {
        edits: this.list.map((s) => s.edit),
        options: caOptions(this.autoCa, this.manualCa)
      });
      this.preview = answer.items;
      view.dialog = 'confirm';
    } catch (e) {
      view.errorText = view.writeErrorText(lang, e);
    } finally {
      view.busy = false;
    }
  }

  // The confirm dialog's preview again (the CA options changed); failures show in the dialog.
  async repreview(view: MainView, lang: Parameters<MainView['writeErrorText']>[0]): Promise<void> {
    if (view.busy) return;
    view.busy = true;
    try {
      const answer = await invoke<{ items: PreviewItem[] }>('preview_apply', {
        edits: this.list.map((s) => s.edit),
        options: caOptions(this.autoCa, this.manualCa)
      });
      this.preview = answer.items;
      view.dialogError = '';
    } catch (e) {
      view.dialogError = view.writeErrorText(lang, e);
    } finally {
      view.busy = false;
    }
  }

  // Step 3: the write. Applied entries leave the list and are marked written; skipped and failed
  // ones stay. Then the result dialog, and the refresh of the written players.
  async write(view: MainView, lang: Parameters<MainView['writeErrorText']>[0]): Promise<void> {
    if (view.busy || view.writeBlocked || this.list.length === 0) return;
    view.busy = true;
    view.dialogError = '';
    try {
      const answer = await invoke<ApplyAnswer>('apply_edits', {
        edits: this.list.map((s) => s.edit),
        confirmed: true,
        options: caOptions(this.autoCa, this.manualCa)
      });
      this.result = answer;
      const written = new Set(answer.applied.map((a) => entryKey(a.edit)));
      view.writtenMarks = new Set([...view.writtenMarks, ...written]);
      this.list = this.list.filter((s) => !written.has(entryKey(s.edit)));
      view.dialog = 'result';
      if (answer.applied.length > 0) await refreshWritten(view, answer.applied.map((a) => a.edit), lang);
    } catch (e) {
      view.dialogError = view.writeErrorText(lang, e);
    } finally {
      view.busy = false;
    }
  }
}

// The bulk edit dialog's state: the rules (kept between openings), the plan on screen, its error
// and notice, and the outcome of the last stage. Preview and stage share the main view's busy
// flag with the writes, so neither runs while a write does.
export class BulkState {
  rules = $state<BulkRule[]>([newRule()]);
  plan = $state.raw<BulkPlan | null>(null);
  error = $state('');
  notice = $state('');
  stageResult = $state.raw<{ staged: number; replaced: number } | null>(null);
  readonly #editing: EditingState;

  constructor(editing: EditingState) {
    this.#editing = editing;
  }

  // Opening the dialog: the rules stay, everything else is cleared.
  reset(): void {
    this.plan = null;
    this.error = '';
    this.notice = '';
    this.stageResult = null;
  }

  // The rule checks before a plan is asked for; false (with the error set) when one fails.
  #check(view: MainView, lang: Lang): boolean {
    this.error = '';
    this.notice = '';
    this.stageResult = null;
    const rules = $state.snapshot(this.rules) as BulkRule[];
    const key = needsRefDate(view.players.filter, view.effectiveRefDate) ? 'bulkNeedsDate' : checkRules(rules);
    if (key) this.error = msgOf(lang, key);
    return key === null;
  }

  #ask(view: MainView, expectedGen?: number): Promise<BulkPlan> {
    const q = queryForAll($state.snapshot(view.players.filter) as typeof view.players.filter, view.effectiveRefDate);
    const rules = rulesToSend($state.snapshot(this.rules) as BulkRule[]);
    return invoke<BulkPlan>('bulk_plan', expectedGen === undefined ? { q, rules } : { q, rules, expectedGen });
  }

  async preview(view: MainView, lang: Lang): Promise<void> {
    if (view.busy || !this.#check(view, lang)) return;
    view.busy = true;
    try {
      this.plan = await this.#ask(view);
    } catch (e) {
      this.plan = null;
      this.error = errorFamilies.bulk(lang, String(e));
    } finally {
      view.busy = false;
    }
  }

  // Stages the plan on screen, asked again with its store_gen: a player list that changed since
  // (stale_store) gives a new plan and a notice, and nothing is staged.
  async stage(view: MainView, lang: Lang): Promise<void> {
    const shown = this.plan;
    if (view.busy || !shown || !this.#check(view, lang)) return;
    view.busy = true;
    try {
      const plan = await this.#ask(view, shown.store_gen);
      const replaced = this.#editing.merge(plan.staged.map((s) => ({ edit: s.edit, before: s.before })));
      this.stageResult = { staged: plan.staged.length, replaced };
      this.plan = plan;
    } catch (e) {
      if (String(e) === 'stale_store') {
        try {
          this.plan = await this.#ask(view);
          this.notice = msgOf(lang, 'bulkStaleNotice');
        } catch (again) {
          this.error = errorFamilies.bulk(lang, String(again));
        }
      } else {
        this.error = errorFamilies.bulk(lang, String(e));
      }
    } finally {
      view.busy = false;
    }
  }
}

// Reads the written players again. When `refresh_players` misses one of them or fails, falls back
// to `connect`, reads the session and status again (so the markers belong to the new game
// process) and reads the grid window again at its offset. A failing fallback stops silently.
// When the panel's player is among the rows read, his new row replaces the panel's copy and his
// contract is read again: the game may have moved it since the panel read it. True when it was,
// so that the caller does not read it a second time.
export async function refreshWritten(view: MainView, written: readonly Identity[], lang: Lang): Promise<boolean> {
  const identities = distinctIdentities(written);
  let rows: PlayerRow[] | null = null;
  try {
    const answer = await invoke<{ players: PlayerRow[]; auto_snapshot?: unknown }>('refresh_players', { identities });
    if (answer.auto_snapshot) view.autoSnapshot = answer.auto_snapshot as typeof view.autoSnapshot;
    const keys = new Set(answer.players.map((p) => identityKey(p)));
    if (identities.every((i) => keys.has(identityKey(i)))) rows = answer.players;
  } catch {
    rows = null;
  }
  if (rows) {
    view.players.replaceRows(rows);
  } else {
    try {
      await invoke('connect');
    } catch {
      return false;
    }
    await view.readStatusAgain();
    await view.players.search(view.players.offset, view.effectiveRefDate).catch(() => {});
    const wanted = new Set(identities.map((i) => identityKey(i)));
    rows = view.players.rows.filter((r) => wanted.has(identityKey(r)));
  }
  const shown = view.panelPlayer;
  const fresh = shown ? panelRowOf(rows, identityKey(shown), shown.uid).row : null;
  if (!fresh) return false;
  view.panelPlayer = fresh;
  await view.contracts.read(view, fresh, lang);
  return true;
}
