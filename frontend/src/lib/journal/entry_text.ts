// entry_text.ts — how a journal entry reads: its field label, its value text (old → new), its
// status, the reverse change the undo confirmation shows, and why an undo met a conflict. Contract dates stored as day counts are shown as
// dates from the player's contract start when one is known (`contractStartOf`).
import { attrLabel, clauseKindLabel, fieldLabel, fill, msg, type Lang } from '$lib/messages';
import { clauseValueText, expiryDate, rawDisplay, type Clause } from '$lib/contracts/contract_values';
import { display, type JournalEntry, type UndoConflict } from './journal';

interface Person {
  first_name: string;
  last_name: string;
  birth: string | null;
  contract_start?: unknown;
}

// The contract start of the entry's player: from the Players grid row with its identity, else
// from the panel's row when the panel shows that player, else null.
export function contractStartOf(e: JournalEntry, rows: readonly Person[], panel: Person | null): string | null {
  const same = (p: Person) => p.first_name === e.first_name && p.last_name === e.last_name && (p.birth ?? '') === e.birth;
  const row = rows.find(same) ?? (panel && same(panel) ? panel : null);
  return typeof row?.contract_start === 'string' ? row.contract_start : null;
}

// `days` after the contract start, or the day count in words when no date can be given.
function daysAfter(lang: Lang, days: number, start: string | null): string {
  return expiryDate(days, start) ?? fill(msg(lang, 'daysAfterStart'), { n: days });
}

function isClause(v: unknown): v is Clause & { name?: string } {
  const c = v as Clause | null;
  return typeof c === 'object' && c !== null && typeof c.kind === 'string' && typeof c.unit === 'string' && typeof c.value === 'number';
}

// The removed clause item: its name and value, the release fee's expiry date; else the stored
// item text; else "?".
function removedItem(lang: Lang, e: JournalEntry, start: string | null): string {
  const c = e.item_clause;
  if (isClause(c) && c.unit !== 'unknown') {
    const label = clauseKindLabel(lang, c.kind);
    const name = label === msg(lang, 'clauseUnknown') && typeof c.name === 'string' ? c.name : label;
    let text = `${name}: ${clauseValueText({ value: c.value, unit: c.unit, raw: c.raw ?? null }, msg(lang, 'clauseYears'))}`;
    if (c.kind === 'min_release_fee' && typeof c.param === 'number') text += ` · ${daysAfter(lang, c.param, start)}`;
    return text;
  }
  return e.item ?? '?';
}

export function entryField(lang: Lang, e: JournalEntry): string {
  if (e.field_kind === 'contract_field') {
    const label = fieldLabel(lang, e.field);
    return e.op === 'remove'
      ? `${msg(lang, 'contract')}: ${msg(lang, 'clauseRemoved')} · ${label}`
      : `${msg(lang, 'contract')}: ${label}`;
  }
  if (e.field_kind === 'ca_pa') return msg(lang, (e.field || e.attr) === 'pa' ? 'col_pa' : 'col_ca');
  return attrLabel(lang, e.attr);
}

function unitValue(lang: Lang, unit: string, v: number, start: string | null): string | null {
  switch (unit) {
    case 'date':
      return v === 65535 ? msg(lang, 'clauseNever') : daysAfter(lang, v, start);
    case 'money':
    case 'percent':
    case 'years':
      return clauseValueText({ value: v, unit, raw: null }, msg(lang, 'clauseYears'));
    default:
      return null;
  }
}

// `start` is the player's contract start (contractStartOf), or null when unknown.
export function entryValue(lang: Lang, e: JournalEntry, start: string | null = null): string {
  if (e.field_kind === 'contract_field') {
    if (e.op === 'remove') return `${removedItem(lang, e, start)} → ${msg(lang, 'clauseRemoved')}`;
    if (e.unit && typeof e.old_value === 'number' && typeof e.new_value === 'number') {
      const a = unitValue(lang, e.unit, e.old_value, start);
      const b = unitValue(lang, e.unit, e.new_value, start);
      if (a !== null && b !== null) return `${a} → ${b}`;
    }
    return `${rawDisplay(e.field, e.old_raw, e.width)} → ${rawDisplay(e.field, e.new_raw, e.width)}`;
  }
  if (e.field_kind === 'ca_pa' || e.field_kind === 'personality') return `${e.old_raw} → ${e.new_raw}`;
  return `${e.old_raw} (${display(e.old_raw)}) → ${e.new_raw} (${display(e.new_raw)})`;
}

// The change an undo makes: new back to old.
export function reverseValue(lang: Lang, e: JournalEntry | undefined, start: string | null = null): string {
  if (!e) return '';
  if (e.field_kind === 'ca_pa' || e.field_kind === 'personality') return `${e.new_raw} → ${e.old_raw}`;
  if (e.field_kind === 'contract_field') {
    const text = entryValue(lang, e, start);
    const parts = text.split(' → ');
    return parts.length === 2 ? `${parts[1]} → ${parts[0]}` : text;
  }
  return `${display(e.new_raw)} → ${display(e.old_raw)}`;
}

// The status of an entry's row and its tip: the waiting mark while it waits for a settle (the
// row's status says nothing then: the cut-short write or undo may or may not have happened);
// else "Undone" or "Applied", the latter with " · " and the earlier-run note for an entry of
// another game run (`earlier`).
export function entryStatus(lang: Lang, e: JournalEntry, earlier: boolean): { text: string; tip: string | null } {
  if (e.pending) return { text: msg(lang, 'journalWaiting'), tip: msg(lang, 'journalWaitingTip') };
  if (e.status === 'undone') return { text: msg(lang, 'undone'), tip: null };
  if (!earlier) return { text: msg(lang, 'statusApplied'), tip: null };
  return { text: `${msg(lang, 'statusApplied')} · ${msg(lang, 'journalEarlier')}`, tip: msg(lang, 'journalEarlier') };
}

// Why an entry was not undone: the expected and current values when they differ or when no newer
// entry is named; then, when a newer entry on the same value is still applied, that one's id.
export function conflictText(lang: Lang, c: UndoConflict): string {
  const parts: string[] = [];
  if (c.newer_id === undefined || c.expected_raw !== c.current_raw)
    parts.push(`${msg(lang, 'expected')}: ${c.expected_raw} · ${msg(lang, 'current')}: ${c.current_raw}`);
  if (c.newer_id !== undefined) parts.push(fill(msg(lang, 'undoNewerApplied'), { id: c.newer_id }));
  return parts.join(' · ');
}
