// chip_scroll.ts — where the tool bar's chip strip scrolls to. It moves by whole chips: a step
// forward brings the first chip that ends beyond the view's right edge whole into view at that
// edge, a step back the last chip that starts before the left edge at that edge, so that step by
// step every chip comes whole into view; a chip that takes the focus comes whole into view with
// the least move. Positions are in the strip's content, from its start.

export interface Extent {
  left: number;
  right: number;
}

// Half a pixel either way still counts as in view (fractional layout).
const slack = 0.5;

// Scroll positions are whole pixels in some engines (WebKit drops the fraction): a chip's end is
// brought in by rounding up, its start by rounding down, so that it shows whole either way.
const clamp = (at: number, max: number) => Math.max(0, Math.min(max, at));
const toEnd = (chip: Extent, width: number, max: number) => clamp(Math.ceil(chip.right - width), max);
const toStart = (chip: Extent, max: number) => clamp(Math.floor(chip.left), max);

// The scroll position that shows `chip` whole in a view of `width` now at `scroll`, with `max` the
// furthest position; `scroll` when it shows whole already. A chip wider than the view shows its
// end, where its × is.
export function reveal(chip: Extent, scroll: number, width: number, max: number): number {
  if (chip.right - chip.left > width || chip.right > scroll + width + slack) return toEnd(chip, width, max);
  if (chip.left < scroll - slack) return toStart(chip, max);
  return scroll;
}

// One step of the wheel or of a scroll button (`direction` 1 forward, -1 back), from `scroll`.
export function step(chips: readonly Extent[], scroll: number, width: number, max: number, direction: 1 | -1): number {
  if (direction > 0) {
    const next = chips.find((c) => c.right > scroll + width + slack);
    return next ? toEnd(next, width, max) : max;
  }
  const before = chips.filter((c) => c.left < scroll - slack);
  return before.length > 0 ? toStart(before[before.length - 1], max) : 0;
}
