// entry_text.ts — how a journal entry reads: its field label, its value text (old → new) and the
// reverse change the undo confirmation shows.
import { attrLabel, fieldLabel, fill, msg, type Lang } from '$lib/messages';
import { display, type JournalEntry } from './journal';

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

function unitValue(lang: Lang, unit: string, v: number): string | null {
  switch (unit) {
    case 'date':
      return v === 65535 ? msg(lang, 'clauseNever') : fill(msg(lang, 'daysAfterStart'), { n: v });
    case 'money':
      return `${v.toLocaleString('en-US')} EUR`;
    case 'percent':
      return `${v}%`;
    case 'years':
      return `${v} ${msg(lang, 'clauseYears')}`;
    default:
      return null;
  }
}

function rawValue(e: JournalEntry, v: number): string {
  if (e.field === 'start' || e.field === 'end') return `${Math.floor(v / 65536)}/${v % 65536}`;
  if (e.field.startsWith('clause:')) return `${v} (${(e.width ?? 4) * 8}-bit)`;
  return String(v);
}

export function entryValue(lang: Lang, e: JournalEntry): string {
  if (e.field_kind === 'contract_field') {
    if (e.op === 'remove') return `${e.item ?? '?'} → ${msg(lang, 'clauseRemoved')}`;
    if (e.unit && typeof e.old_value === 'number' && typeof e.new_value === 'number') {
      const a = unitValue(lang, e.unit, e.old_value);
      const b = unitValue(lang, e.unit, e.new_value);
      if (a !== null && b !== null) return `${a} → ${b}`;
    }
    return `${rawValue(e, e.old_raw)} → ${rawValue(e, e.new_raw)}`;
  }
  if (e.field_kind === 'ca_pa' || e.field_kind === 'personality') return `${e.old_raw} → ${e.new_raw}`;
  return `${e.old_raw} (${display(e.old_raw)}) → ${e.new_raw} (${display(e.new_raw)})`;
}

// The change an undo makes: new back to old.
export function reverseValue(lang: Lang, e: JournalEntry | undefined): string {
  if (!e) return '';
  if (e.field_kind === 'ca_pa' || e.field_kind === 'personality') return `${e.new_raw} → ${e.old_raw}`;
  if (e.field_kind === 'contract_field') {
    const text = entryValue(lang, e);
    const parts = text.split(' → ');
    return parts.length === 2 ? `${parts[1]} → ${parts[0]}` : text;
  }
  return `${display(e.new_raw)} → ${display(e.old_raw)}`;
}
