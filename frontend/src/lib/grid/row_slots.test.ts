import { describe, expect, it } from 'vitest';
import { refillSlots, rowsToDraw, type Slot } from './row_slots';

// Rows are players named by their position in the result ("p12"); a fresh read gives new
// objects, so a test can tell a redraw from a kept slot.
const result = (from: number, to: number, tag = '') =>
  Array.from({ length: to - from }, (_, i) => ({ name: `p${from + i}${tag}` }));
type Row = { name: string };
const shown = (slots: Slot<Row>[]) => slots.map((s) => (s.shown ? `${s.index}:${s.row.name}` : '-'));

// The grid's loop: the rows of one loaded window drawn for a visible range, slots refilled.
function draw(prev: Slot<Row>[], rows: Row[], offset: number, first: number, held: number | null = null) {
  return refillSlots(prev, rowsToDraw(first, first + 4, 1, offset, rows), held);
}

describe('the refill of the grid rows by position', () => {
  const rows = result(0, 120);

  it('draws the visible rows with one row either side, only where they are loaded', () => {
    expect(rowsToDraw(10, 14, 1, 0, rows).map((r) => r.index)).toEqual([9, 10, 11, 12, 13, 14]);
    expect(rowsToDraw(0, 4, 1, 0, rows).map((r) => r.index)).toEqual([0, 1, 2, 3, 4]);
    expect(rowsToDraw(118, 122, 1, 0, rows).map((r) => r.index)).toEqual([117, 118, 119]);
    expect(rowsToDraw(500, 504, 1, 0, rows)).toEqual([]);
  });

  it('keeps the slots of rows that stay in view and refills the others in place, adding none', () => {
    const a = draw([], rows, 0, 10);
    expect(shown(a)).toEqual(['9:p9', '10:p10', '11:p11', '12:p12', '13:p13', '14:p14']);
    const b = draw(a, rows, 0, 12);
    // Rows 11 to 14 keep their slot objects (nothing redrawn); 9 and 10 gave their slots to 15, 16.
    expect(shown(b)).toEqual(['15:p15', '16:p16', '11:p11', '12:p12', '13:p13', '14:p14']);
    for (const s of [2, 3, 4, 5]) expect(b[s]).toBe(a[s]);
    // Scrolling back to the top frees slots (drawn hidden, their rows kept) and adds none.
    const c = draw(b, rows, 0, 0);
    expect(c).toHaveLength(6);
    expect(shown(c).filter((s) => s !== '-').sort()).toEqual(['0:p0', '1:p1', '2:p2', '3:p3', '4:p4'].sort());
  });

  it('shows the rows of a fresh read of the same window in the same slots', () => {
    const a = draw([], rows, 0, 10);
    const b = draw(a, result(0, 120, "'"), 0, 10);
    expect(shown(b)).toEqual(["9:p9'", "10:p10'", "11:p11'", "12:p12'", "13:p13'", "14:p14'"]);
  });

  it('keeps the player of the focused row outside the window until the focus leaves it', () => {
    const a = draw([], rows, 0, 10);
    const focused = a.findIndex((s) => s.index === 12);
    // Far down: another window is loaded; the focused slot keeps its row, position and object.
    const far = result(5000, 5120);
    const b = draw(a, far, 5000, 5030, focused);
    expect(b[focused]).toBe(a[focused]);
    expect(shown(b).filter((s) => s !== '-')).toHaveLength(7);
    // A new list whose row 12 is another player: the focused slot still shows its own player and
    // row 12 is not drawn a second time on top of it.
    const other = result(0, 120, '*');
    const c = draw(b, other, 0, 10, focused);
    expect(c[focused]).toBe(a[focused]);
    expect(shown(c).filter((s) => s.startsWith('12:'))).toEqual(['12:p12']);
    // The focus left: the slot shows what the list has there.
    const d = draw(c, other, 0, 10, null);
    expect(shown(d).filter((s) => s.startsWith('12:'))).toEqual(['12:p12*']);
  });
});
