import { describe, expect, it } from 'vitest';
import { drawRange, LineLayout } from './line_layout';

describe('the line layout', () => {
  const lines = Array.from({ length: 1000 }, (_, i) => ({ key: `k${i}`, kind: i % 100 === 0 ? 'head' : 'row' }));
  // Tops summed one by one from the heights, the oracle for the layout's offsets.
  const tops = (heights: (i: number) => number) => {
    const out = [0];
    for (let i = 0; i < lines.length; i++) out.push(out[i] + heights(i));
    return out;
  };

  it('counts unmeasured lines at the first height measured for their kind and keeps measured ones by key', () => {
    const layout = new LineLayout(20);
    layout.setLines(lines);
    expect(layout.total).toBe(20_000);
    // The first head and row measured: every other one of their kind follows; row 5 wraps.
    expect(layout.measure([[0, 34], [1, 26], [5, 44]])).toBe(true);
    const want = tops((i) => (i === 5 ? 44 : i % 100 === 0 ? 34 : 26));
    for (const i of [0, 1, 5, 6, 100, 101, 999, 1000]) expect(layout.top(i)).toBe(want[i]);
    expect(layout.measure([[1, 26]])).toBe(false);
    // A new list (a toggle) keeps row 5's height by its key, wherever it now stands.
    layout.setLines(lines.slice(3));
    expect(layout.top(3)).toBe(26 * 2 + 44);
  });

  it('finds the line at a height and the lines to draw around the view and the focus', () => {
    const layout = new LineLayout(10);
    layout.setLines(lines);
    expect([layout.lineAt(-5), layout.lineAt(0), layout.lineAt(9.9), layout.lineAt(10), layout.lineAt(99_999)]).toEqual([0, 0, 0, 1, 999]);
    const view = (scrollTop: number) => ({ scrollTop, viewportHeight: 100, margin: 50 });
    const cases: [number, number | null, { from: number; to: number }][] = [
      [0, null, { from: 0, to: 16 }],
      [5000, null, { from: 495, to: 516 }],
      [9900, null, { from: 985, to: 1000 }],
      // The focus on the last drawn line brings the next lines; one far away is dropped.
      [5000, 515, { from: 495, to: 522 }],
      [5000, 480, { from: 474, to: 516 }],
      [5000, 10, { from: 495, to: 516 }]
    ];
    for (const [top, focus, want] of cases) expect(drawRange(layout, view(top), focus, 6), `${top} ${focus}`).toEqual(want);
    expect(drawRange(new LineLayout(10), view(0), null, 6)).toEqual({ from: 0, to: 0 });
  });
});
