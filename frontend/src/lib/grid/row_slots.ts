// row_slots.ts — which player each drawn grid row shows. The grid keeps a small pool of row
// elements ("slots") and refills them by position as the user scrolls, in place of building and
// dropping rows: a row that stays in view keeps its slot untouched, a slot whose row left the
// view takes one that came in, and new slots are added only when more rows are in view than
// ever before. A slot whose row the user acts in (row_hold) keeps its player whatever the view
// shows, so its inputs keep the focus and the text being typed; it is given back when the focus
// leaves the row.

export interface DrawnRow<R> {
  index: number; // position in the whole result
  row: R;
}

// A slot: the row it shows and where; a free slot (`shown` false) keeps its last row and is drawn
// hidden, so that taking it again redraws only what differs.
export interface Slot<R> extends DrawnRow<R> {
  shown: boolean;
}

// The rows to draw: the visible rows `first` to `last` (past the last) with `extra` rows on
// either side, as far as they are loaded (`offset`, `rows`).
export function rowsToDraw<R>(
  first: number,
  last: number,
  extra: number,
  offset: number,
  rows: readonly R[]
): DrawnRow<R>[] {
  const from = Math.max(first - extra, offset);
  const to = Math.min(last + extra, offset + rows.length);
  const out: DrawnRow<R>[] = [];
  for (let index = from; index < to; index++) out.push({ index, row: rows[index - offset] });
  return out;
}

// The slots after a change of the rows to draw. `held` names the slots of rows the user acts in
// (one, several, or null for none): each keeps its row and position, and a wanted row at a held
// position is not drawn twice. Every other slot keeps its object when it already shows the wanted
// row at the wanted position (nothing is redrawn), shows the wanted row at its position when the
// row there changed (a fresh read of the same window), or is freed; freed and free slots take the
// wanted rows that have no slot yet, in order, and slots are added only when none is free.
export function refillSlots<R>(prev: readonly Slot<R>[], want: readonly DrawnRow<R>[], held: number | null | readonly number[]): Slot<R>[] {
  const heldList = held === null ? [] : typeof held === 'number' ? [held] : held;
  const keep = new Set(heldList.filter((h) => h >= 0 && h < prev.length && prev[h].shown).map((h) => prev[h]));
  const keptAt = new Set([...keep].map((slot) => slot.index));
  const wanted = new Map<number, R>();
  for (const w of want) if (!keptAt.has(w.index)) wanted.set(w.index, w.row);
  const taken: boolean[] = [];
  const next: Slot<R>[] = prev.map((slot, s) => {
    if (keep.has(slot)) return (taken[s] = true), slot;
    if (!slot.shown || !wanted.has(slot.index)) return slot.shown ? { ...slot, shown: false } : slot;
    const row = wanted.get(slot.index) as R;
    wanted.delete(slot.index);
    taken[s] = true;
    return row === slot.row ? slot : { index: slot.index, row, shown: true };
  });
  let free = 0;
  for (const [index, row] of wanted) {
    while (free < next.length && taken[free]) free++;
    const slot = { index, row, shown: true };
    if (free < next.length) next[free] = slot;
    else next.push(slot);
    taken[free] = true;
  }
  return next;
}
