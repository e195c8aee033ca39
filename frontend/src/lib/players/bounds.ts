// bounds.ts — the number fields of the filters. The native reader takes whole, non-negative
// numbers within each field's range; a typed value outside it (a fraction, a negative number,
// one above the range) is corrected to the nearest value the field allows rather than sent to
// fail while a chip shows a filter that is not applied.

export interface Bound {
  min: number;
  max: number;
}

export const ageBound: Bound = { min: 14, max: 50 };
export const abilityBound: Bound = { min: 0, max: 200 };
export const attrBound: Bound = { min: 1, max: 20 };
export const moneyBound: Bound = { min: 0, max: Number.MAX_SAFE_INTEGER };

export type Parsed = { value: number | null; corrected: boolean; invalid: boolean };

// Reads a typed text: empty gives null; a number is rounded half up and held within the bound
// (`corrected` says whether that changed it); anything else is `invalid` and gives null.
export function readBound(text: string, bound: Bound): Parsed {
  const t = text.trim();
  if (t === '') return { value: null, corrected: false, invalid: false };
  const n = Number(t);
  if (!Number.isFinite(n)) return { value: null, corrected: false, invalid: true };
  const value = Math.min(bound.max, Math.max(bound.min, Math.floor(n + 0.5)));
  return { value, corrected: value !== n, invalid: false };
}
