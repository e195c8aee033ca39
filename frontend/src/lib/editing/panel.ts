// panel.ts — the rules of the player panel's editors: which values each attribute group shows
// for a player row, what kind of edit a group's input makes, the group mean, the CA/PA warnings
// and the panel's list of one player's staged entries. Pure functions; the panel components
// (AbilityBoxes, AttributeGroups, PlayerStaged) draw what these answer.
import type { AttributeGroup } from '$lib/players/columns';
import type { PlayerRow } from '$lib/state/players.svelte';
import { identityKey, type EditKind, type Staged } from './staging';

export interface GroupValue {
  name: string;
  value: number;
}

const isValue = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// The values a group shows for `row`: the 47 attributes from the row's list at their position in
// the game's `attributes` answer, hidden and personality values from the row's objects. A value
// that is missing is left out.
export function groupValues(row: PlayerRow, group: AttributeGroup, attributeNames: readonly string[]): GroupValue[] {
  const out: GroupValue[] = [];
  if (group.listed) {
    const list = Array.isArray(row.attrs) ? (row.attrs as unknown[]) : [];
    for (const name of group.names) {
      const at = attributeNames.indexOf(name);
      if (at >= 0 && isValue(list[at])) out.push({ name, value: list[at] as number });
    }
    return out;
  }
  const values = row[group.id];
  if (!values || typeof values !== 'object') return out;
  for (const name of group.names) {
    const v = (values as Record<string, unknown>)[name];
    if (isValue(v)) out.push({ name, value: v });
  }
  return out;
}

// The edit kind of a group's input: personality values are their own kind; hidden attributes
// are edited like the 47.
export function groupKind(group: AttributeGroup): EditKind {
  return group.id === 'personality' ? 'personality' : 'attr';
}

// The mean with one decimal (half up), or null for no values.
export function mean(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  return Math.round((values.reduce((a, b) => a + b, 0) / values.length) * 10) / 10;
}

export interface AbilityNotes {
  // PA is staged and its shown value is below the shown CA.
  paBelowCa: boolean;
  // The CA that PA will be raised to: CA is staged, PA is not, and the row's PA is below it.
  impliedPa: number | null;
}

// The warnings of the CA and PA boxes, from the row and the staged values (undefined = none).
export function abilityNotes(row: Pick<PlayerRow, 'ca' | 'pa'>, stagedCa: number | undefined, stagedPa: number | undefined): AbilityNotes {
  const ca = stagedCa ?? row.ca;
  const pa = stagedPa ?? row.pa;
  const known = (v: unknown): v is number => isValue(v);
  return {
    paBelowCa: stagedPa !== undefined && known(ca) && known(pa) && pa < ca,
    impliedPa: stagedCa !== undefined && stagedPa === undefined && known(row.pa) && stagedCa > row.pa ? stagedCa : null
  };
}

// The staged entries of one player, in list order.
export function playerEntries(list: readonly Staged[], row: Pick<PlayerRow, 'first_name' | 'last_name' | 'birth'>): Staged[] {
  const key = identityKey(row);
  return list.filter((s) => identityKey(s.edit) === key);
}

export interface PanelRow {
  row: PlayerRow | null; // the loaded row the panel shows, or null (the kept copy shows)
  ambiguous: boolean; // another loaded player shares the identity
}

// The loaded row of the selected player (identity key `key`, `uid`; a null uid on either side
// matches by identity alone), and whether another loaded row has the same identity: a player the
// back end cannot tell apart from another, whose edits it refuses as ambiguous. Where two loaded
// rows share the identity, the one with the selected uid is shown, never the first of them.
export function panelRowOf(rows: readonly PlayerRow[], key: string, uid: number | null): PanelRow {
  let row: PlayerRow | null = null;
  let sharing = 0;
  for (const r of rows) {
    if (identityKey(r) !== key) continue;
    sharing++;
    if (row === null && (uid === null || r.uid === null || r.uid === uid)) row = r;
  }
  return { row, ambiguous: sharing > 1 || (sharing === 1 && row === null) };
}
