// grid_window.ts — which rows the virtual grid must read. The grid holds one window of at most
// 120 rows starting 30 rows above the first visible row. Common case: scrolling inside the loaded
// window reads nothing, and scrolling past it reads one new window. Worst case: a viewport taller
// than the window (a tall or zoomed-out screen) — the read then covers every visible row, so its
// answer satisfies the viewport and the grid never loops on the same rows; and while a read that
// covers the visible rows is in flight, no other read starts (fast scrolling does not pile up
// reads whose answers would all be dropped). Called by the Players page on every scroll, resize
// and answer.
import { rowWindow } from './filter';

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

// The read needed to show the visible rows, or null when they are loaded, when the read in flight
// will bring them, or when there is nothing to show.
export function neededRead(w: WindowInput): WindowRead | null {
  if (w.total <= 0 || w.rowHeight <= 0) return null;
  const first = Math.min(Math.floor(Math.max(0, w.scrollTop) / w.rowHeight), w.total - 1);
  const count = Math.ceil(Math.max(0, w.viewportHeight) / w.rowHeight);
  const last = Math.min(first + count, w.total);
  const covers = (offset: number, rows: number) => first >= offset && last <= offset + rows;
  if (covers(w.offset, w.loaded)) return null;
  if (w.pending && covers(w.pending.offset, w.pending.limit)) return null;
  const offset = Math.max(0, first - 30);
  return { offset, limit: Math.max(rowWindow, last - offset) };
}
