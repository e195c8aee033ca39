// grid_holds.svelte.ts — the Players grid's row holds driven by the page's events: a press or a
// focus coming into a drawn row captures the player it shows (row_hold), the focus leaving the
// row (or a press ending with no focus in it) gives it back, so does a row held only by its own
// focus once its player has left its position (the focus then goes to the grid), and Tab in a
// held row stays with its player's cells. `changes` rises whenever a hold begins or ends, so the
// grid refills its rows.
import type { PlayerRow } from '$lib/state/players.svelte';
import { RowHolds, holdEnds, samePlayer, tabTarget, type HeldRow, type HoldFocus } from './row_hold';
import type { Slot } from './row_slots';

// What the holds ask of the grid.
export interface HoldGrid {
  slots(): readonly Slot<PlayerRow>[];
  rowElement(slot: number): Element | null;
  // Whether the held player is still at his row's position and that row is in view.
  inPlace(held: HeldRow<PlayerRow>): boolean;
  // The player of the current result at a position, or null when it is not loaded.
  playerAt(index: number): PlayerRow | null;
  // Gives the focus to the grid itself.
  focusGrid(): void;
}

// The drawn row element holding an event's target.
function rowElementOf(t: EventTarget | null): HTMLElement | null {
  return t instanceof Element ? t.closest<HTMLElement>('[data-slot]') : null;
}

// Where the focus is, seen from row element `el`.
function focusIn(el: Element | null): HoldFocus {
  const at = document.activeElement;
  if (!el || !at || !el.contains(at)) return 'none';
  return at === el ? 'row' : 'input';
}

export class GridHolds {
  changes = $state(0);
  #holds = new RowHolds<PlayerRow>();
  #grid: HoldGrid;
  // The row the pointer went down on, until its click, and whether the pointer is still down.
  #pressed: HeldRow<PlayerRow> | null = null;
  #pointerDown = false;

  constructor(grid: HoldGrid) {
    this.#grid = grid;
  }

  // The held row elements.
  get slots(): number[] {
    return this.#holds.slots;
  }

  // The capture of the row holding an event's target, or null when that row is not held.
  heldAt(t: EventTarget | null): HeldRow<PlayerRow> | null {
    const el = rowElementOf(t);
    return el ? this.#holds.of(Number(el.dataset.slot)) : null;
  }

  // The pointer went down on, or the focus came into, a drawn row: the player it shows now is
  // captured, unless the row is held already.
  enter(t: EventTarget | null): HeldRow<PlayerRow> | null {
    const el = rowElementOf(t);
    if (!el) return null;
    const s = Number(el.dataset.slot);
    const known = this.#holds.of(s);
    if (known) return known;
    const slot = this.#grid.slots()[s];
    if (!slot?.shown) return null;
    this.changes++;
    return this.#holds.enter(s, slot);
  }

  // Ends the holds that lost their reason (`holdEnds`): rows without the focus and not under a
  // pressed pointer, and rows held only by their own focus whose player the current result no
  // longer has at their position; such a row's focus goes to the grid. Run when the drawn rows
  // change (a result arrived) and when the pointer is released. `notify` raises `changes` (not
  // from inside the grid's refill itself).
  settle(notify = true): void {
    let released = false;
    for (const s of this.#holds.slots) {
      const held = this.#holds.of(s);
      const el = this.#grid.rowElement(s);
      if (!held) continue;
      const now = this.#grid.playerAt(held.index);
      const reason = {
        focus: focusIn(el),
        pressed: this.#pointerDown && this.#pressed?.slot === s,
        inPlace: now !== null && samePlayer(now, held.row)
      };
      if (!holdEnds(reason)) continue;
      released = this.#holds.leave(s) || released;
      if (reason.focus === 'row') this.#grid.focusGrid();
    }
    if (released && notify) this.changes++;
  }

  pointerDown(e: PointerEvent): void {
    this.#pointerDown = true;
    this.#pressed = this.enter(e.target);
  }

  pointerUp(): void {
    if (!this.#pointerDown) return;
    this.#pointerDown = false;
    this.settle();
  }

  // The focus left a held row: the hold ends unless the focus moves within the row. Where the
  // focus goes is unknown (the window lost it, or nothing focusable took it), the row is looked
  // at once the focus has settled.
  focusOut(e: FocusEvent): void {
    const el = rowElementOf(e.target);
    if (!el) return;
    const to = e.relatedTarget;
    if (to instanceof Node && el.contains(to)) return;
    if (to === null) setTimeout(() => this.settle(), 0);
    else if (this.#holds.leave(Number(el.dataset.slot))) this.changes++;
  }

  // The player a click on a drawn row opens: the one the row showed when the pointer went down
  // on it (else its hold, else what it shows); null outside a drawn row.
  clicked(e: MouseEvent): HeldRow<PlayerRow> | null {
    const press = this.#pressed;
    this.#pressed = null;
    const el = rowElementOf(e.target);
    if (!el) return null;
    const s = Number(el.dataset.slot);
    if (press?.slot === s) return press;
    const slot = this.#grid.slots()[s];
    return this.#holds.of(s) ?? (slot?.shown ? { slot: s, index: slot.index, row: slot.row } : null);
  }

  // Tab and Shift+Tab in a held row move between its player's cells; past his first or last
  // cell, or once he is no longer at the row's position or the row is out of view, the hold ends
  // and the grid itself takes the focus (never another player's cell).
  tab(e: KeyboardEvent): void {
    if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey) return;
    const el = rowElementOf(e.target);
    const held = this.heldAt(e.target);
    if (!el || !held) return;
    e.preventDefault();
    const cells = [...el.querySelectorAll<HTMLInputElement>('input')];
    const to = tabTarget(cells.indexOf(e.target as HTMLInputElement), cells.length, e.shiftKey, this.#grid.inPlace(held));
    if (to === 'grid') {
      this.#grid.focusGrid();
    } else {
      cells[to].focus();
      cells[to].select();
    }
  }
}
