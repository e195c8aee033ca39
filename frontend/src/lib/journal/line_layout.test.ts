import { describe, expect, it } from 'vitest';
import { drawRange, LineLayout, listTop } from './line_layout';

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

  it('keeps a place by its line and the pixels above the view, through measurements, a new list of lines and growth at the end', () => {
    // The user scrolled past the first 600 lines: each one measured, every seventh wrapped.
    const height = (i: number) => (i % 100 === 0 ? 34 : i % 7 === 0 ? 44 : 26);
    const scrolled = () => {
      const layout = new LineLayout(20);
      layout.setLines(lines);
      for (let i = 0; i < 600; i += 20) layout.measure(Array.from({ length: 20 }, (_, k) => [i + k, height(i + k)] as const));
      return layout;
    };
    const layout = scrolled();
    const y = layout.top(500) + 10;
    const place = layout.placeAt(y, 300);
    expect(place).toMatchObject({ key: 'k500', index: 500, offset: 10, end: false });
    // The fault this guards against: a layout that lost those heights (a new one, drawn at the
    // same pixel offset) puts other lines there, 49 lines further down.
    const fresh = new LineLayout(20);
    fresh.setLines(lines);
    fresh.measure([[0, 34], [1, 26]]);
    expect(fresh.lineAt(y)).toBe(549);
    // The kept layout and the place: the same line, as far above the view.
    expect(layout.scrollTopOf(place, 300)).toBe(y);
    // A line above measured anew (taller by 30): the place moves down with its line.
    layout.measure([[450, height(450) + 30]]);
    expect(layout.scrollTopOf(place, 300)).toBe(y + 30);
    // A new list without the first 100 lines (a group above collapsed): the line is found by key.
    layout.setLines(lines.slice(100));
    const at = layout.scrollTopOf(place, 300);
    expect(layout.lineAt(at)).toBe(400);
    expect(at - layout.top(400)).toBe(10);
    // Without the line itself, the pixel offset stands; the top of the list is the top.
    layout.setLines(lines.filter((l) => l.key !== 'k500'));
    expect(layout.scrollTopOf(place, 300)).toBe(y);
    expect(layout.scrollTopOf(listTop, 300)).toBe(0);
    expect(layout.placeAt(0, 300)).toEqual(listTop);
  });

  it('keeps a place at the end at the end when the last lines turn out taller', () => {
    const layout = new LineLayout(20);
    layout.setLines(lines);
    layout.measure([[0, 20], [1, 20]]);
    const end = layout.placeAt(layout.total - 300, 300);
    expect(end.end).toBe(true);
    expect(layout.placeAt(layout.total - 302, 300).end).toBe(false);
    const version = layout.version;
    layout.measure(Array.from({ length: 10 }, (_, k) => [990 + k, 40] as const));
    expect(layout.version).toBeGreaterThan(version);
    expect(layout.scrollTopOf(end, 300)).toBe(20_000 + 10 * 20 - 300);
    // Forgetting the heights (a new opening) counts every line at the default again.
    layout.forget();
    expect(layout.count).toBe(0);
    layout.setLines(lines);
    expect(layout.total).toBe(20_000);
  });
});
