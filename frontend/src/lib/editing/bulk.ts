// bulk.ts — the rules of a bulk edit plan and their checks. A rule adds to, subtracts from or
// sets one attribute, hidden attribute or personality value of every player the current filter
// matches, optionally kept within min..max. The checks run before every preview and stage, so a
// rule the native side would refuse is named in the dialog instead of sent. Pure functions; the
// bulk state (editing.svelte.ts) holds the rules.

export type BulkOp = 'add' | 'sub' | 'set';

export interface BulkRule {
  field: string;
  op: BulkOp | string;
  // The typed value; null while the field is empty (which no check accepts).
  value: number | null;
  min?: number;
  max?: number;
}

export const maxRules = 10;

export type RuleErrorKey =
  | 'bulkErr_rule_count'
  | 'bulkErr_rule_field'
  | 'bulkErr_rule_delta'
  | 'bulkErr_rule_value'
  | 'bulkErr_rule_bound'
  | 'bulkErr_rule_order';

export function newRule(): BulkRule {
  return { field: '', op: 'add', value: 1 };
}

// The range a field's values take: 0..20 for controversy, 1..20 for every other field.
export function fieldRange(field: string): [number, number] {
  return [field === 'controversy' ? 0 : 1, 20];
}

const within = (v: unknown, [lo, hi]: [number, number]) =>
  typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi;

// The message key of the first failing rule, or null when every rule holds.
export function checkRules(rules: readonly BulkRule[]): RuleErrorKey | null {
  if (rules.length < 1 || rules.length > maxRules) return 'bulkErr_rule_count';
  for (const r of rules) {
    if (r.field === '') return 'bulkErr_rule_field';
    const range = fieldRange(r.field);
    if (r.op === 'add' || r.op === 'sub') {
      if (!within(r.value, [1, 19])) return 'bulkErr_rule_delta';
    } else if (r.op === 'set') {
      if (!within(r.value, range)) return 'bulkErr_rule_value';
    } else {
      return 'bulkErr_rule_value';
    }
    if (r.min !== undefined && !within(r.min, range)) return 'bulkErr_rule_bound';
    if (r.max !== undefined && !within(r.max, range)) return 'bulkErr_rule_bound';
    if (r.min !== undefined && r.max !== undefined && r.min > r.max) return 'bulkErr_rule_order';
  }
  return null;
}

// The rules as sent: {field, op, value}, with min and max only when present.
export function rulesToSend(rules: readonly BulkRule[]) {
  return rules.map((r) => ({
    field: r.field,
    op: r.op,
    value: r.value,
    ...(r.min !== undefined ? { min: r.min } : {}),
    ...(r.max !== undefined ? { max: r.max } : {})
  }));
}

// A typed bound: an empty text removes it (undefined); any other text is its number (a text that
// is no number gives NaN, which the checks refuse).
export function readRuleBound(text: string): number | undefined {
  return text.trim() === '' ? undefined : Number(text.trim());
}
