// line_layout.ts — where each line of a virtual list of lines of differing heights stands, and
// which lines to draw (the Journal's list, and VirtualList's of the undo's dialogs). A line's height is what the page measured when it was last drawn (kept by
// its key, so a reload or a toggle keeps it); a line never drawn counts the height first measured
// for a line of its kind, or `defaultHeight` before any was. Lines of one kind mostly have one
// height, so after the first drawing the offsets rarely move; a line that wraps to more rows
// moves the ones after it once it is measured. Common case: a scroll draws a few new lines and
// recomputes nothing; worst case: one pass over all lines (50,000 take well under a millisecond).
// A place in the list is kept as its line (by key) and the pixels of it above the view, not as a
// pixel offset, so that it stays on the same lines when lines above it are measured anew or the
// list is built again (Place).

export interface LineRef {
  key: string | number;
  kind: string;
}

// Where a list stands: the line at the top of its view, by its key (with its index then, a hint),
// and how many pixels of that line lie above the view; or, with `end`, at the end of the list
// whatever its length turns out to be. `y`, the scroll offset it was taken at, serves only when
// the line is gone from the list (its group collapsed).
export interface Place {
  key: string | number | null; // null: the top of the list
  index: number;
  offset: number;
  end: boolean;
  y: number;
}

export const listTop: Place = { key: null, index: 0, offset: 0, end: false, y: 0 };

export class LineLayout {
  readonly #measured = new Map<string | number, number>();
  readonly #typical = new Map<string, number>();
  readonly #defaultHeight: number;
  #lines: readonly LineRef[] = [];
  #heights = new Float64Array(0);
  #offsets = new Float64Array(1);
  #version = 0;

  constructor(defaultHeight: number) {
    this.#defaultHeight = defaultHeight;
  }

  get count(): number {
    return this.#lines.length;
  }

  // The height of all lines together, in pixels.
  get total(): number {
    return this.#offsets[this.#lines.length];
  }

  // The top of line `index` (0..count; count gives the total).
  top(index: number): number {
    return this.#offsets[Math.max(0, Math.min(index, this.#lines.length))];
  }

  // Raised whenever lines move: a new list of lines, or a measurement that differed.
  get version(): number {
    return this.#version;
  }

  // Takes a new list of lines (after a load or a toggle).
  setLines(lines: readonly LineRef[]): void {
    this.#lines = lines;
    this.#rebuild();
    this.#version++;
  }

  // Drops every height measured, and the lines (a new opening of the list, which sets its lines).
  forget(): void {
    this.#measured.clear();
    this.#typical.clear();
    this.setLines([]);
  }

  // Records the heights measured for drawn lines ([index, height] pairs); answers whether any
  // line moved.
  measure(heights: Iterable<readonly [number, number]>): boolean {
    let from = -1;
    let rebuild = false;
    for (const [index, height] of heights) {
      const line = this.#lines[index];
      if (!line || !(height > 0)) continue;
      this.#measured.set(line.key, height);
      if (!this.#typical.has(line.kind)) {
        this.#typical.set(line.kind, height);
        rebuild ||= height !== this.#defaultHeight;
      }
      if (this.#heights[index] !== height) {
        this.#heights[index] = height;
        from = from < 0 ? index : Math.min(from, index);
      }
    }
    if (rebuild) this.#rebuild();
    else if (from >= 0) this.#sumFrom(from);
    if (rebuild || from >= 0) this.#version++;
    return rebuild || from >= 0;
  }

  // The place of a view scrolled to `scrollTop`, `viewportHeight` pixels high: at the end when it
  // shows the last pixel (and is scrolled at all), else at the line under its top.
  placeAt(scrollTop: number, viewportHeight: number): Place {
    const n = this.#lines.length;
    const y = Math.max(0, scrollTop);
    if (n === 0 || y === 0) return { ...listTop };
    const end = y + viewportHeight >= this.total - 1;
    const index = this.lineAt(y);
    return { key: this.#lines[index].key, index, offset: y - this.#offsets[index], end, y };
  }

  // The scroll offset that shows `place` in a view `viewportHeight` pixels high: its line as far
  // above the view as it was (no further than the line's height), or the end; a line no longer in
  // the list keeps the pixel offset.
  scrollTopOf(place: Place, viewportHeight: number): number {
    const max = Math.max(0, this.total - viewportHeight);
    if (place.end) return max;
    if (place.key === null) return 0;
    const { key } = place;
    const index = this.#lines[place.index]?.key === key ? place.index : this.#lines.findIndex((l) => l.key === key);
    if (index < 0) return Math.min(place.y, max);
    return Math.min(max, this.#offsets[index] + Math.min(place.offset, this.#heights[index]));
  }

  // The line at `y` pixels from the top (the last line for y at or past the end; 0 when empty).
  lineAt(y: number): number {
    const n = this.#lines.length;
    if (n === 0 || y <= 0) return 0;
    let lo = 0;
    let hi = n - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.#offsets[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  #rebuild(): void {
    const n = this.#lines.length;
    this.#heights = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const { key, kind } = this.#lines[i];
      this.#heights[i] = (this.#measured.size ? this.#measured.get(key) : undefined) ?? this.#typical.get(kind) ?? this.#defaultHeight;
    }
    this.#offsets = new Float64Array(n + 1);
    this.#sumFrom(0);
  }

  #sumFrom(from: number): void {
    for (let i = from; i < this.#lines.length; i++) this.#offsets[i + 1] = this.#offsets[i] + this.#heights[i];
  }
}

export interface DrawRange {
  from: number; // first line drawn
  to: number; // one past the last
}

// The lines to draw: those in the view (`scrollTop`, `viewportHeight`) with `margin` pixels either
// side, and, when the focused line (`focus`) lies near them, as far as `focusReach` lines beyond
// it, so that the controls Tab goes to next are drawn before the list has scrolled to them. A
// focus far from the view (the user scrolled away from it) is left out: its line is dropped.
export function drawRange(
  layout: LineLayout,
  view: { scrollTop: number; viewportHeight: number; margin: number },
  focus: number | null,
  focusReach: number
): DrawRange {
  const n = layout.count;
  if (n === 0) return { from: 0, to: 0 };
  let from = layout.lineAt(view.scrollTop - view.margin);
  let to = Math.min(n, layout.lineAt(view.scrollTop + view.viewportHeight + view.margin) + 1);
  const near = to - from;
  if (focus !== null && focus >= from - near && focus < to + near) {
    from = Math.max(0, Math.min(from, focus - focusReach));
    to = Math.min(n, Math.max(to, focus + focusReach + 1));
  }
  return { from, to };
}
