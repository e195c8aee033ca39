// grid_window.ts — which rows the virtual grid must read. The grid holds one window of at most
// 120 rows starting 30 rows above the first visible row. Common case: scrolling inside the loaded
// window reads nothing, and scrolling past it reads one new window. Worst case: a viewport taller
// than the window (a tall or zoomed-out screen) — the read then covers every visible row, so its
// answer satisfies the viewport and the grid never loops on the same rows; and while a read that
// covers the visible rows is in flight, no other read starts (fast scrolling does not pile up
// reads whose answers would all be dropped). Called by the Players page on every scroll, resize
// and answer. While the user scrolls, the next window in the scroll direction is read ahead
// (`aheadRead`), so that the grid takes it at once when the visible rows leave the loaded ones.
import { rowWindow } from '$lib/players/filter';

export interface WindowRead {
  offset: number;
  limit: number;
}

export interface WindowInput {
  scrollTop: number;
  viewportHeight: number;
  rowHeight: number;
  total: number;
  offset: number; // first loaded row
  loaded: number; // number of loaded rows
  pending?: WindowRead | null; // the read in flight, if any
}

// The visible rows: the first one and the one past the last (both 0 when there is nothing).
export function visibleRows(w: Pick<WindowInput, 'scrollTop' | 'viewportHeight' | 'rowHeight' | 'total'>): { first: number; last: number } {
  if (w.total <= 0 || w.rowHeight <= 0) return { first: 0, last: 0 };
  const first = Math.min(Math.floor(Math.max(0, w.scrollTop) / w.rowHeight), w.total - 1);
  const count = Math.ceil(Math.max(0, w.viewportHeight) / w.rowHeight);
  return { first, last: Math.min(first + count, w.total) };
}

// Whether a window of `rows` rows from `offset` holds every visible row.
export function windowCovers(range: { first: number; last: number }, offset: number, rows: number): boolean {
  return range.first >= offset && range.last <= offset + rows;
}

// The read needed to show the visible rows, or null when they are loaded, when the read in flight
// will bring them, or when there is nothing to show.
export function neededRead(w: WindowInput): WindowRead | null {
  if (w.total <= 0 || w.rowHeight <= 0) return null;
  const { first, last } = visibleRows(w);
  const covers = (offset: number, rows: number) => windowCovers({ first, last }, offset, rows);
  if (covers(w.offset, w.loaded)) return null;
  if (w.pending && covers(w.pending.offset, w.pending.limit)) return null;
  const offset = Math.max(0, first - 30);
  return { offset, limit: Math.max(rowWindow, last - offset) };
}

// The window to read ahead while the user scrolls (`direction` 1 down, -1 up, 0 still): the one
// whose first visible position is the last that the loaded window still covers in that
// direction, so that it takes over the moment the visible rows leave the loaded ones. Null when
// still, when the loaded window already reaches that end of the result, or when the visible rows
// are not loaded (the read that brings them comes first).
export function aheadRead(w: WindowInput & { direction: number }): WindowRead | null {
  if (w.direction === 0 || w.total <= 0 || w.rowHeight <= 0) return null;
  const range = visibleRows(w);
  if (!windowCovers(range, w.offset, w.loaded)) return null;
  const count = range.last - range.first;
  if (w.direction > 0) {
    if (w.offset + w.loaded >= w.total) return null;
    return { offset: Math.max(0, w.offset + w.loaded - count - 30), limit: rowWindow };
  }
  if (w.offset <= 0) return null;
  return { offset: Math.max(0, w.offset + count - rowWindow + 30), limit: rowWindow };
}
