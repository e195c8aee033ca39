// staging.ts — the staging list of attribute edits and the rules of value entry. Nothing is
// written while the user edits: each entered value becomes at most one entry per player and
// field, and a value entered back to where it was removes the entry. Pure functions over arrays;
// the editing state (editing.svelte.ts) holds the list.

export interface Identity {
  first_name: string;
  last_name: string;
  birth: string;
}

export type EditKind = 'attr' | 'personality' | 'ca' | 'pa';

export interface Edit extends Identity {
  attr: string;
  display: number;
  kind?: 'personality' | 'ca' | 'pa';
  value?: number;
  expected_old?: number;
}

export interface Staged {
  edit: Edit;
  before: number;
}

export function identityKey(p: { first_name: string; last_name: string; birth: string | null }): string {
  return `${p.first_name}|${p.last_name}|${p.birth ?? ''}`;
}

export function entryKey(edit: Edit): string {
  return identityKey(edit) + '|' + (edit.kind === 'ca' || edit.kind === 'pa' ? edit.kind : edit.attr);
}

export function stagedValue(edit: Edit): number {
  return edit.kind === 'ca' || edit.kind === 'pa' ? (edit.value ?? 0) : edit.display;
}

// Stages `edit`: replaces the entry of its key, or removes it when the value is `before` again.
export function stage(list: readonly Staged[], edit: Edit, before: number): Staged[] {
  const key = entryKey(edit);
  const out = list.filter((s) => entryKey(s.edit) !== key);
  if (stagedValue(edit) !== before) out.push({ edit, before });
  return out;
}

// Stages each in order; `replaced` counts the edits whose key had an entry just before.
export function merge(list: readonly Staged[], items: readonly Staged[]): { list: Staged[]; replaced: number } {
  let out = [...list];
  let replaced = 0;
  for (const item of items) {
    const key = entryKey(item.edit);
    if (out.some((s) => entryKey(s.edit) === key)) replaced += 1;
    out = stage(out, item.edit, item.before);
  }
  return { list: out, replaced };
}

// The accepted range of a typed value, by what is edited.
export function valueRange(kind: EditKind, attr: string): [number, number] {
  if (kind === 'ca' || kind === 'pa') return [1, 200];
  return [attr === 'controversy' ? 0 : 1, 20];
}

// A typed value: a whole number within the range, else null (the field shows its value again).
export function readValue(text: string, range: [number, number]): number | null {
  const t = text.trim();
  if (!/^-?\d+(\.\d+)?$/.test(t)) return null;
  const n = Number(t);
  return Number.isInteger(n) && n >= range[0] && n <= range[1] ? n : null;
}

// The edit record for a value entered for the player `row`, keys in the order the native side
// documents. `before` is the row's value of that field.
export function makeEdit(row: Identity & { birth: string | null }, kind: EditKind, attr: string, value: number, before: number): Edit {
  const id = { first_name: row.first_name, last_name: row.last_name, birth: row.birth ?? '' };
  if (kind === 'ca' || kind === 'pa') return { ...id, attr: '', display: 0, kind, value, expected_old: before };
  if (kind === 'personality') return { ...id, attr, display: value, kind: 'personality' };
  return { ...id, attr, display: value };
}

// The CA options of a write.
export function caOptions(autoCa: boolean, manual: Record<string, string>) {
  if (autoCa) return { auto_ca: true, ca_override: [] };
  const ca_override = Object.entries(manual)
    .filter(([, text]) => /^\d+$/.test(text.trim()) && Number(text.trim()) >= 1 && Number(text.trim()) <= 200)
    .map(([key, text]) => {
      const [first_name, last_name, birth] = key.split('|');
      return { identity: { first_name, last_name, birth }, ca: Number(text.trim()) };
    });
  return { auto_ca: false, ca_override };
}

// Each identity once, in order of first appearance.
export function distinctIdentities(edits: readonly Identity[]): Identity[] {
  const seen = new Set<string>();
  const out: Identity[] = [];
  for (const e of edits) {
    const key = identityKey(e);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ first_name: e.first_name, last_name: e.last_name, birth: e.birth });
  }
  return out;
}
