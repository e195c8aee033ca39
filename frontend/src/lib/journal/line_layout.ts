// line_layout.ts — where each line of a virtual list of lines of differing heights stands, and
// which lines to draw (the Journal's list, and VirtualList's of the undo's dialogs). A line's height is what the page measured when it was last drawn (kept by
// its key, so a reload or a toggle keeps it); a line never drawn counts the height first measured
// for a line of its kind, or `defaultHeight` before any was. Lines of one kind mostly have one
// height, so after the first drawing the offsets rarely move; a line that wraps to more rows
// moves the ones after it once it is measured. Common case: a scroll draws a few new lines and
// recomputes nothing; worst case: one pass over all lines (50,000 take well under a millisecond).

export interface LineRef {
  key: string | number;
  kind: string;
}

export class LineLayout {
  readonly #measured = new Map<string | number, number>();
  readonly #typical = new Map<string, number>();
  readonly #defaultHeight: number;
  #lines: readonly LineRef[] = [];
  #heights = new Float64Array(0);
  #offsets = new Float64Array(1);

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

  // Takes a new list of lines (after a load or a toggle).
  setLines(lines: readonly LineRef[]): void {
    this.#lines = lines;
    this.#rebuild();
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
    return rebuild || from >= 0;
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
