// pitch.ts — the rules behind the position map: where each position's dot sits on the 200 × 130
// pitch, the level of a rating or of a filter entry and its colours, the click cycle of a filter
// dot, and the position pills of the player panel. Pure functions; PositionMap.svelte and the
// player panel draw what these answer.
import { positionCodes } from './filter';
import { valueColour } from './cells';

export type Level = 'natural' | 'accomplished' | 'competent' | 'inactive';
export type FilterLevel = 10 | 15 | 20;

export const pitchWidth = 200;
export const pitchHeight = 130;

// The dots in a 100 × 100 grid; SW has none.
const dotTable: readonly [string, number, number][] = [
  ['GK', 8, 50], ['D(L)', 24, 18], ['D(C)', 24, 50], ['D(R)', 24, 82], ['WB(L)', 38, 12],
  ['DM', 38, 50], ['WB(R)', 38, 88], ['M(L)', 54, 18], ['M(C)', 54, 50], ['M(R)', 54, 82],
  ['AM(L)', 70, 18], ['AM(C)', 70, 50], ['AM(R)', 70, 82], ['ST', 88, 50]
];

// Each dot's code and its centre on the pitch in px.
export const pitchDots: readonly { code: string; x: number; y: number }[] = dotTable.map(([code, x, y]) => ({
  code,
  x: x * 2,
  y: y * 1.3
}));

// The level of a position rating: 20 or more natural, 15..19 accomplished, 10..14 competent.
export function levelOf(rating: number): Level {
  if (rating >= 20) return 'natural';
  if (rating >= 15) return 'accomplished';
  if (rating >= 10) return 'competent';
  return 'inactive';
}

// A filter entry's level, or null when the entry is none of 10, 15 and 20 (such an entry, possible
// from a saved filter, is kept in the map but never sent, so its dot shows as off).
export function filterLevel(value: unknown): FilterLevel | null {
  return value === 10 || value === 15 || value === 20 ? value : null;
}

// The next level of a filter dot on a click: off → 10 → 15 → 20 → off.
export function nextFilterLevel(value: unknown): FilterLevel | null {
  switch (filterLevel(value)) {
    case null: return 10;
    case 10: return 15;
    case 15: return 20;
    default: return null;
  }
}

// The filter value map after a click on `code`: the next level, or the code removed.
export function cycleFilter(value: Readonly<Record<string, number>>, code: string): Record<string, number> {
  const next = nextFilterLevel(value[code]);
  const out = { ...value };
  if (next === null) delete out[code];
  else out[code] = next;
  return out;
}

// The 15 ratings of a player row's position list in position-code order; all 0 when the list is
// missing or does not have 15 entries, and 0 for an entry that is not a number.
export function ratingsOf(positions: unknown): number[] {
  if (!Array.isArray(positions) || positions.length !== positionCodes.length) return positionCodes.map(() => 0);
  return positions.map((r) => (typeof r === 'number' && Number.isFinite(r) ? r : 0));
}

// The rating of each code, by code.
export function ratingByCode(positions: unknown): Record<string, number> {
  const ratings = ratingsOf(positions);
  return Object.fromEntries(positionCodes.map((code, i) => [code, ratings[i]]));
}

// The panel's position pills: every position rated 10 or more, highest first, equal ratings in
// position-code order.
export function positionPills(positions: unknown): { code: string; rating: number; level: Level }[] {
  const ratings = ratingsOf(positions);
  return positionCodes
    .map((code, i) => ({ code: code as string, rating: ratings[i], level: levelOf(ratings[i]), at: i }))
    .filter((p) => p.rating >= 10)
    .sort((a, b) => b.rating - a.rating || a.at - b.at)
    .map(({ code, rating, level }) => ({ code, rating, level }));
}

// The theme colours of a dot: fill, border and text.
export function levelColours(level: Level): { fill: string; border: string; text: string } {
  if (level === 'inactive') return { fill: 'var(--s1)', border: 'var(--bd)', text: 'var(--tx)' };
  const colour = level === 'natural' ? 'var(--ok)' : level === 'accomplished' ? 'var(--info)' : 'var(--warn)';
  return { fill: colour, border: colour, text: 'var(--bg)' };
}

// The text colour of a compact view dot: the level's, or for an inactive dot the attribute
// colour scale at its rating.
export function compactTextColour(rating: number): string {
  const level = levelOf(rating);
  return level === 'inactive' ? valueColour(rating) : levelColours(level).text;
}

// The label and width of a non-compact view pill: code and rating, or the code alone when inactive.
export function pillShape(code: string, rating: number): { label: string; width: number } {
  const label = levelOf(rating) === 'inactive' ? code : `${code} ${rating}`;
  return { label, width: 10 + 4.4 * label.length };
}
