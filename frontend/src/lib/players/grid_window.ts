// grid_window.ts — which rows the virtual grid must read. The grid holds one window of at most
// 120 rows starting 30 rows above the first visible row. Worst case: a viewport taller than the
// window (a tall or zoomed-out screen) — the read then covers the visible rows, and a read whose
// offset is already in flight is not started again, so the grid never loops on the same rows.
import { rowWindow } from './filter';

export interface WindowInput {
  scrollTop: number;
  viewportHeight: number;
  rowHeight: number;
  total: number;
  offset: number; // first loaded row
  loaded: number; // number of loaded rows
}

export interface WindowRead {
  offset: number;
  limit: number;
}

// The read needed to show the visible rows, or null when they are loaded (or nothing to show).
export function neededRead(w: WindowInput): WindowRead | null {
  if (w.total <= 0 || w.rowHeight <= 0) return null;
  const first = Math.min(Math.floor(Math.max(0, w.scrollTop) / w.rowHeight), w.total - 1);
  const count = Math.ceil(Math.max(0, w.viewportHeight) / w.rowHeight);
  const last = Math.min(first + count, w.total);
  if (first >= w.offset && last <= w.offset + w.loaded) return null;
  const offset = Math.max(0, first - 30);
  return { offset, limit: Math.max(rowWindow, last - offset) };
}
