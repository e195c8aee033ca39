import { describe, expect, it } from 'vitest';
import { attributeGroups } from '$lib/players/columns';
import type { PlayerRow } from '$lib/state/players.svelte';
import { abilityNotes, groupKind, groupValues, mean, panelRowOf, playerEntries } from './panel';
import { makeEdit, stage } from './staging';

const row: PlayerRow = {
  addr: 1, first_name: 'Ann', last_name: 'Lee', birth: '2001-02-03', club: null, uid: null, club_uid: null,
  ca: 130, pa: 140,
  attrs: [7, 15, 20],
  hidden: { left_foot: 20, right_foot: null, consistency: 11 },
  personality: { controversy: 0, ambition: 14 }
};
const group = (id: string) => attributeGroups.find((g) => g.id === id)!;

describe('the CA and PA warnings', () => {
  it.each([
    // staged CA, staged PA, PA below CA, implied PA
    [150, undefined, false, 150],
    [135, undefined, false, null],
    [undefined, 120, true, null],
    [120, 125, false, null],
    [150, 145, true, null],
    [undefined, undefined, false, null]
  ] as const)('CA %s, PA %s', (ca, pa, below, implied) => {
    expect(abilityNotes(row, ca, pa)).toEqual({ paBelowCa: below, impliedPa: implied });
  });

  it('implies no PA when the row has none', () => {
    expect(abilityNotes({ ca: 100, pa: null }, 150, undefined).impliedPa).toBeNull();
  });
});

describe('the attribute groups of a row', () => {
  it('reads the 47 at their place in the game’s list and leaves out values that are missing', () => {
    // The game answered pace, dribbling, passing in this order.
    expect(groupValues(row, group('technical'), ['pace', 'dribbling', 'passing'])).toEqual([
      { name: 'dribbling', value: 15 },
      { name: 'passing', value: 20 }
    ]);
    expect(groupValues(row, group('physical'), ['pace', 'dribbling', 'passing'])).toEqual([{ name: 'pace', value: 7 }]);
    expect(groupValues(row, group('goalkeeper'), ['pace'])).toEqual([]);
    expect(groupValues(row, group('hidden'), [])).toEqual([
      { name: 'left_foot', value: 20 },
      { name: 'consistency', value: 11 }
    ]);
    expect(groupValues({ ...row, personality: null }, group('personality'), [])).toEqual([]);
  });

  it('stages personality values as their own kind and hidden ones like attributes', () => {
    expect(makeEdit(row as never, groupKind(group('personality')), 'controversy', 0, 3)).toMatchObject({ kind: 'personality', display: 0 });
    expect(makeEdit(row as never, groupKind(group('hidden')), 'consistency', 12, 11)).not.toHaveProperty('kind');
  });

  it('averages with one decimal, half up', () => {
    expect(mean([12, 13])).toBe(12.5);
    expect(mean([10, 10, 11])).toBe(10.3);
    expect(mean([])).toBeNull();
  });

  it('lists only the entries of the panel’s player', () => {
    let list = stage([], makeEdit(row as never, 'attr', 'pace', 9, 7), 7);
    list = stage(list, makeEdit({ ...row, first_name: 'Bob' } as never, 'attr', 'pace', 9, 7), 7);
    list = stage(list, makeEdit(row as never, 'ca', '', 150, 130), 130);
    expect(playerEntries(list, row).map((s) => s.edit.kind ?? s.edit.attr)).toEqual(['pace', 'ca']);
  });
});

describe('the loaded row the panel shows', () => {
  // Two players who share name and birth date, told apart by their uid, and a third.
  const first = { ...row, addr: 10, uid: 1, ca: 137 };
  const second = { ...row, addr: 20, uid: 2, ca: 150 };
  const other = { ...row, addr: 30, first_name: 'Bo', uid: 3 };
  const key = 'Ann|Lee|2001-02-03';

  it.each([
    // loaded rows, selected uid, shown row, ambiguous
    ['the clicked twin, not the first', [first, second, other], 2, second, true],
    ['the other twin when it is clicked', [first, second], 1, first, true],
    ['a lone row of the identity', [other, second], 2, second, false],
    ['only the twin loaded: the copy shows', [first, other], 2, null, true],
    ['no uid known: the first by identity', [first, second], null, first, true],
    ['the player not loaded', [other], 2, null, false]
  ])('%s', (_what, rows, uid, shown, ambiguous) => {
    expect(panelRowOf(rows as PlayerRow[], key, uid as number | null)).toEqual({ row: shown, ambiguous });
  });
});
