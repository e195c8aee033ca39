// fair.ts — the fair-wage section's rules: the normalised label, the delta text and its tone, and
// the bar geometry (quartile box, median tick, the player's marker) as positions 0..100.
import { roundHalfUp } from './format';

export interface FairAnswer {
  label: string;
  fair_wage: number | null;
  delta_pct: number | null;
  pool_size: number;
  wage_min: number | null;
  wage_q1: number | null;
  wage_median: number | null;
  wage_q3: number | null;
  wage_max: number | null;
}

export type FairLabel = 'overpaid' | 'underpaid' | 'fair' | 'insufficient_data';

export function fairLabel(a: FairAnswer): FairLabel {
  return a.label === 'overpaid' || a.label === 'underpaid' || a.label === 'fair' ? a.label : 'insufficient_data';
}

// The delta as "+12.3%", "-" when there is none.
export function deltaText(a: FairAnswer): string {
  if (fairLabel(a) === 'insufficient_data') return '-';
  const d = a.delta_pct;
  if (typeof d !== 'number' || !Number.isFinite(d)) return '-';
  const r = roundHalfUp(d, 1);
  return (r > 0 ? '+' : '') + r.toFixed(1) + '%';
}

export function deltaTone(d: unknown): 'ok' | 'warn' | 'info' {
  if (typeof d !== 'number' || !Number.isFinite(d)) return 'ok';
  return d > 25 ? 'warn' : d < -25 ? 'info' : 'ok';
}

export interface FairGeometry {
  boxLeft: number;
  boxWidth: number;
  median: number;
  marker: number;
}

// The bar's positions, or null when a figure is missing or the player has no wage above 0.
export function fairGeometry(a: FairAnswer, wage: unknown): FairGeometry | null {
  if (fairLabel(a) === 'insufficient_data') return null;
  const figures = [a.wage_min, a.wage_q1, a.wage_median, a.wage_q3, a.wage_max];
  if (!figures.every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  if (typeof wage !== 'number' || !Number.isFinite(wage) || wage <= 0) return null;
  const [min, q1, median, q3, max] = figures as number[];
  const p = (v: number) => (max > min ? Math.min(100, Math.max(0, ((v - min) / (max - min)) * 100)) : 50);
  return { boxLeft: p(q1), boxWidth: Math.max(0, p(q3) - p(q1)), median: p(median), marker: p(wage) };
}
