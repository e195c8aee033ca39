// name_cover.ts — how far the sticky name column reaches past its own track while the grid is
// scrolled sideways. The columns pass under it; the one that is part under it would show a strip
// at its right edge (the right end of its values, without its header, which reads like a column of
// its own), so the name column covers the rest of that column up to the next column's start.

// The row's side padding and the gap between columns, as the grid's styles set them.
export const rowPadding = 14;
export const columnGap = 8;

// The extra width in pixels the name column covers at `scrollLeft`, given the name track's width
// and the widths of the columns after it, in order: none at the left end, none when the name
// column's edge lies on a column's start or past the last column (which it covers to its end).
export function nameCover(scrollLeft: number, nameWidth: number, widths: readonly number[]): number {
  if (scrollLeft <= 0) return 0;
  const edge = scrollLeft + rowPadding + nameWidth + columnGap;
  let start = rowPadding + nameWidth + columnGap;
  for (const width of [...widths, 0]) {
    if (start >= edge) return start - edge;
    start += width + columnGap;
  }
  return 0;
}
