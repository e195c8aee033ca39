// row_hold.ts — which player the events of a grid row belong to. The grid's row elements are
// reused for other players as the view scrolls and as new results arrive, so a row the user acts
// in is held: the player it showed when the pointer went down on it, or the focus came into it,
// is captured with its position, and every edit, click and key in that row goes to that player
// while the row keeps its reason to be held (`holdEnds`). The grid keeps a held row's element as
// it is meanwhile.
import { identityKey } from '$lib/editing/staging';
import type { DrawnRow } from './row_slots';

export type PlayerKey = { first_name: string; last_name: string; birth: string | null; uid: number | null };

export interface HeldRow<R> {
  slot: number; // the row element
  index: number; // its position in the result when captured
  row: R; // the player it showed then
}

// Whether two rows show the same player: the same identity and the same uid.
export function samePlayer(a: PlayerKey, b: PlayerKey): boolean {
  return a.uid === b.uid && identityKey(a) === identityKey(b);
}

// The held rows by row element. Two can be held for a moment: a press on one row while the focus
// is still in another, whose pending value is entered as the focus leaves it.
export class RowHolds<R extends PlayerKey> {
  #held = new Map<number, HeldRow<R>>();

  // The pointer went down on, or the focus came into, row element `slot`, which shows `drawn`:
  // captures that player, unless the row is already held (then it keeps its player).
  enter(slot: number, drawn: DrawnRow<R>): HeldRow<R> {
    const held = this.#held.get(slot);
    if (held) return held;
    const capture = { slot, index: drawn.index, row: drawn.row };
    this.#held.set(slot, capture);
    return capture;
  }

  // The captured player of row element `slot`, or null when it is not held.
  of(slot: number): HeldRow<R> | null {
    return this.#held.get(slot) ?? null;
  }

  // Ends the hold of `slot`; whether there was one.
  leave(slot: number): boolean {
    return this.#held.delete(slot);
  }

  get slots(): number[] {
    return [...this.#held.keys()];
  }
}

// Whether the held player is still where his row is drawn: the result has him at the captured
// position, and that position is among the visible rows `first` to `last` (past the last).
export function stillInPlace<R extends PlayerKey>(held: HeldRow<R>, atIndex: R | null, first: number, last: number): boolean {
  return atIndex !== null && samePlayer(atIndex, held.row) && held.index >= first && held.index < last;
}

// Where Tab (or Shift+Tab with `back`) goes from cell `at` of a held row of `count` cells (-1:
// the row element itself): the next cell of the same player, or 'grid' (the hold ends and the
// grid itself takes the focus) past his first or last cell, or when he is no longer in place.
export function tabTarget(at: number, count: number, back: boolean, inPlace: boolean): number | 'grid' {
  if (!inPlace) return 'grid';
  const next = back ? (at < 0 ? -1 : at - 1) : at + 1;
  return next >= 0 && next < count ? next : 'grid';
}

// Where the focus is, seen from a held row: in one of its value inputs, on the row element
// itself (after a click on a name, Escape or the arrow keys), or outside the row.
export type HoldFocus = 'input' | 'row' | 'none';

export interface HoldReason {
  focus: HoldFocus;
  pressed: boolean; // the pointer is still down on the row
  inPlace: boolean; // the result still has the held player at the row's position
}

// Whether a hold has lost its reason. A row under a pressed pointer is kept until the release,
// and a value input keeps its row while it has the focus (a typed value must reach its player);
// a row held only by its own focus is kept while it shows the player at its position; a row
// without the focus is given back.
export function holdEnds({ focus, pressed, inPlace }: HoldReason): boolean {
  if (pressed || focus === 'input') return false;
  return focus === 'none' || !inPlace;
}
