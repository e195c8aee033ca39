import { describe, expect, it } from 'vitest';
import { gridKey, pageSize, scrollToShow, type GridKeyInput } from './keyboard';

const base: GridKeyInput = {
  key: 'ArrowDown',
  ctrl: false,
  meta: false,
  alt: false,
  target: 'other',
  cursor: null,
  total: 500,
  loaded: (i) => i < 200,
  panelOpen: false,
  dialogOpen: false,
  viewportHeight: 600,
  rowHeight: 32
};

describe('grid keyboard', () => {
  it.each([
    ['PageDown without a cursor', { key: 'PageDown' }, { kind: 'move', cursor: 0 }],
    ['End', { key: 'End', cursor: 3 }, { kind: 'move', cursor: 499 }],
    ['ArrowUp without a cursor', { key: 'ArrowUp' }, { kind: 'move', cursor: 499 }],
    ['Home', { key: 'Home', cursor: 40 }, { kind: 'move', cursor: 0 }],
    ['ArrowDown at the end', { cursor: 499 }, { kind: 'move', cursor: 499 }],
    ['PageDown by a page', { key: 'PageDown', cursor: 10 }, { kind: 'move', cursor: 26 }],
    ['PageUp near the top', { key: 'PageUp', cursor: 5 }, { kind: 'move', cursor: 0 }],
    ['a cursor past the rows is clamped first', { key: 'ArrowUp', cursor: 900 }, { kind: 'move', cursor: 498 }],
    ['no rows', { total: 0 }, { kind: 'none' }],
    ['in a text field', { target: 'text' }, { kind: 'none' }],
    ['with Ctrl', { ctrl: true }, { kind: 'none' }],
    ['under a dialog', { dialogOpen: true, key: 'Home' }, { kind: 'none' }],
    ['Enter on a loaded row', { key: 'Enter', cursor: 7 }, { kind: 'open', cursor: 7 }],
    ['Enter on a button', { key: 'Enter', cursor: 7, target: 'button' }, { kind: 'none' }],
    ['Enter beyond the loaded rows', { key: 'Enter', cursor: 300 }, { kind: 'none' }],
    ['Escape with the panel open', { key: 'Escape', panelOpen: true }, { kind: 'closePanel' }],
    ['Escape without a panel', { key: 'Escape' }, { kind: 'none' }],
    ['another key', { key: 'x' }, { kind: 'none' }]
  ] as const)('%s', (_name, over, action) => {
    expect(gridKey({ ...base, ...over })).toEqual(action);
  });

  it('pages by the visible rows minus two, at least one, and scrolls the row into view', () => {
    expect(pageSize(600, 32)).toBe(16);
    expect(pageSize(40, 32)).toBe(1);
    expect(scrollToShow(2, 32, 320, 600)).toBe(64); // above: becomes the top
    expect(scrollToShow(30, 32, 0, 600)).toBe(30 * 32 + 32 + 32 - 600); // below the header-shifted view
    expect(scrollToShow(5, 32, 0, 600)).toBe(0); // visible: stays
  });
});
