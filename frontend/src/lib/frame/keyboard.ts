// keyboard.ts — the player grid's keyboard navigation as a pure decision: given the key, what it
// was pressed on and the grid's state, what to do. The window's key handler (Players page) applies
// the result and prevents the key's default when anything is done.

export interface GridKeyInput {
  key: string;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  target: 'text' | 'button' | 'other'; // text: input, select, textarea or editable content
  cursor: number | null;
  total: number; // matching rows
  loaded: (index: number) => boolean; // whether that row is among the loaded rows
  panelOpen: boolean;
  dialogOpen: boolean;
  viewportHeight: number;
  rowHeight: number;
}

export type GridKeyAction =
  | { kind: 'none' }
  | { kind: 'move'; cursor: number }
  | { kind: 'open'; cursor: number }
  | { kind: 'closePanel' };

const none: GridKeyAction = { kind: 'none' };

// Rows per page: the viewport height divided by the row height, rounded down, minus 2, at least 1.
export function pageSize(viewportHeight: number, rowHeight: number): number {
  return Math.max(1, Math.floor(viewportHeight / rowHeight) - 2);
}

export function gridKey(k: GridKeyInput): GridKeyAction {
  if (k.dialogOpen || k.ctrl || k.meta || k.alt || k.target === 'text') return none;
  if (k.key === 'Enter' && k.target === 'button') return none;
  const moves = ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End'];
  if (moves.includes(k.key)) {
    if (k.total <= 0) return none;
    const last = k.total - 1;
    const clamp = (n: number) => Math.min(last, Math.max(0, n));
    if (k.key === 'Home') return { kind: 'move', cursor: 0 };
    if (k.key === 'End') return { kind: 'move', cursor: last };
    if (k.cursor === null) {
      return { kind: 'move', cursor: k.key === 'ArrowUp' || k.key === 'PageUp' ? last : 0 };
    }
    const at = clamp(k.cursor);
    const step = k.key.startsWith('Page') ? pageSize(k.viewportHeight, k.rowHeight) : 1;
    const dir = k.key === 'ArrowDown' || k.key === 'PageDown' ? 1 : -1;
    return { kind: 'move', cursor: clamp(at + dir * step) };
  }
  if (k.key === 'Enter') {
    if (k.cursor === null || k.cursor < 0 || k.cursor >= k.total || !k.loaded(k.cursor)) return none;
    return { kind: 'open', cursor: k.cursor };
  }
  if (k.key === 'Escape' && k.panelOpen) return { kind: 'closePanel' };
  return none;
}

// The scroll position that shows row `index` (32 pixels of column header above the rows).
export function scrollToShow(index: number, rowHeight: number, scrollTop: number, viewportHeight: number): number {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  const bottom = top + rowHeight + 32;
  if (bottom > scrollTop + viewportHeight) return Math.max(0, bottom - viewportHeight);
  return scrollTop;
}
