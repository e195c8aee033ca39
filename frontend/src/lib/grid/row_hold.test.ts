import { describe, expect, it } from 'vitest';
import { refillSlots, rowsToDraw, type Slot } from './row_slots';
import { RowHolds, holdEnds, samePlayer, stillInPlace, tabTarget, type HoldReason, type PlayerKey } from './row_hold';

const player = (name: string, uid: number, birth = '2000-01-01'): PlayerKey => ({ first_name: name, last_name: 'X', birth, uid });
const [lorenzo, vitor, ana] = [player('Lorenzo', 1), player('Vitor', 2), player('Ana', 3)];

// The grid's loop: the rows of a result drawn from position 0, the held slots kept.
const draw = (prev: Slot<PlayerKey>[], rows: PlayerKey[], holds: RowHolds<PlayerKey>) =>
  refillSlots(prev, rowsToDraw(0, rows.length, 0, 0, rows), holds.slots);

describe('the player a grid row’s events belong to', () => {
  it('is the one the row showed at pointer-down or focus-in, through a new result and a refill', () => {
    const holds = new RowHolds<PlayerKey>();
    let slots = draw([], [ana, lorenzo], holds);
    // Focus comes into the row showing Lorenzo; a new result puts Vitor at his position.
    const held = holds.enter(1, slots[1]);
    slots = draw(slots, [ana, vitor], holds);
    expect(slots[1].row).toBe(lorenzo);
    // A press on the same row, and the focus moving inside it, keep the captured player.
    expect(holds.enter(1, { index: 1, row: vitor })).toBe(held);
    expect(holds.of(1)?.row).toBe(lorenzo);
    // The focus leaves: the row is given back and refilled with the player now at its place.
    expect(holds.leave(1)).toBe(true);
    expect(holds.of(1)).toBeNull();
    slots = draw(slots, [ana, vitor], holds);
    expect(slots[1].row).toBe(vitor);
    expect(holds.enter(1, slots[1]).row).toBe(vitor);
  });

  it('keeps two rows for the moment a press on one comes while the focus is still in the other', () => {
    const holds = new RowHolds<PlayerKey>();
    let slots = draw([], [ana, lorenzo], holds);
    holds.enter(0, slots[0]);
    holds.enter(1, slots[1]);
    slots = draw(slots, [vitor, vitor], holds);
    expect(slots.map((s) => s.row)).toEqual([ana, lorenzo]);
    // The first row's pending value still goes to its own player.
    expect(holds.of(0)?.row).toBe(ana);
    holds.leave(0);
    expect(holds.slots).toEqual([1]);
  });

  it('tells players apart by identity and uid', () => {
    expect(samePlayer(lorenzo, { ...lorenzo })).toBe(true);
    expect(samePlayer(lorenzo, { ...lorenzo, uid: 9 })).toBe(false);
    expect(samePlayer(lorenzo, { ...lorenzo, birth: '2000-01-02' })).toBe(false);
  });

  it('moves Tab between the held player’s cells, and to the grid at the ends or once he has left his place', () => {
    const held = { slot: 0, index: 4, row: lorenzo };
    const cases: [string, PlayerKey | null, number, number, boolean][] = [
      ['in place and in view', { ...lorenzo }, 0, 10, true],
      ['another player at his position', vitor, 0, 10, false],
      ['his position not loaded', null, 0, 10, false],
      ['scrolled out of view', lorenzo, 5, 15, false]
    ];
    for (const [what, atIndex, first, last, inPlace] of cases) expect(stillInPlace(held, atIndex, first, last), what).toBe(inPlace);

    const tabs: [number, boolean, boolean, number | 'grid'][] = [
      [0, false, true, 1],
      [1, true, true, 0],
      [-1, false, true, 0], // from the row element itself
      [2, false, true, 'grid'], // past his last cell
      [0, true, true, 'grid'], // before his first cell
      [-1, true, true, 'grid'],
      [0, false, false, 'grid'] // he left his place
    ];
    for (const [at, back, inPlace, to] of tabs) expect(tabTarget(at, 3, back, inPlace), `${at} ${back} ${inPlace}`).toBe(to);
  });

  it('ends a hold once it has lost its reason, and never while a value input has the focus', () => {
    // [what, focus, pointer down, player still at the row's position, hold ends]
    const cases: [string, HoldReason['focus'], boolean, boolean, boolean][] = [
      ['typing in a cell', 'input', false, true, false],
      ['typing in a cell, a new result put another player there', 'input', false, false, false],
      ['a name clicked, still his position', 'row', false, true, false],
      ['a name clicked, the result moved him away', 'row', false, false, true],
      ['the pointer still down on the name when the result came', 'row', true, false, false],
      ['pressed on a row that has no focus yet', 'none', true, true, false],
      ['released with the focus elsewhere', 'none', false, true, true],
      ['the focus left, the result moved him away', 'none', false, false, true]
    ];
    for (const [what, focus, pressed, inPlace, ends] of cases) expect(holdEnds({ focus, pressed, inPlace }), what).toBe(ends);
  });
});
