import { beforeEach, describe, expect, it, vi } from 'vitest';
import { checkRules, newRule, rulesToSend, type BulkRule } from './bulk';
import { defaultFilter, filterSummary, needsRefDate } from '$lib/players/filter';

const sent: { cmd: string; args: Record<string, unknown> }[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock('$lib/invoke', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    sent.push({ cmd, args });
    const answer = answers[cmd];
    if (!answer) throw `not_implemented: ${cmd}`;
    return answer(args);
  })
}));

const { MainView } = await import('$lib/state/main.svelte');

const rule = (over: Partial<BulkRule>): BulkRule => ({ field: 'pace', op: 'add', value: 1, ...over });

describe('bulk rule checks', () => {
  it.each([
    ['one valid rule', [rule({})], null],
    ['no rules', [], 'bulkErr_rule_count'],
    ['eleven rules', Array.from({ length: 11 }, () => rule({})), 'bulkErr_rule_count'],
    ['ten rules', Array.from({ length: 10 }, () => rule({})), null],
    ['no field', [newRule()], 'bulkErr_rule_field'],
    ['add 20', [rule({ value: 20 })], 'bulkErr_rule_delta'],
    ['sub 0', [rule({ op: 'sub', value: 0 })], 'bulkErr_rule_delta'],
    ['add 1.5', [rule({ value: 1.5 })], 'bulkErr_rule_delta'],
    ['add with an empty value', [rule({ value: null })], 'bulkErr_rule_delta'],
    ['set 0 on controversy', [rule({ field: 'controversy', op: 'set', value: 0 })], null],
    ['set 0 on pace', [rule({ op: 'set', value: 0 })], 'bulkErr_rule_value'],
    ['set 21', [rule({ op: 'set', value: 21 })], 'bulkErr_rule_value'],
    ['an unknown operation', [rule({ op: 'mul', value: 2 })], 'bulkErr_rule_value'],
    ['min 0 on pace', [rule({ min: 0 })], 'bulkErr_rule_bound'],
    ['min 0 on controversy', [rule({ field: 'controversy', min: 0 })], null],
    ['max that is no number', [rule({ max: NaN })], 'bulkErr_rule_bound'],
    ['min 15 max 10', [rule({ min: 15, max: 10 })], 'bulkErr_rule_order'],
    ['the first failing rule counts', [rule({}), rule({ field: '' }), rule({ value: 30 })], 'bulkErr_rule_field']
  ] as const)('%s', (_, rules, expected) => {
    expect(checkRules(rules as BulkRule[])).toBe(expected);
  });

  it('sends min and max only when present', () => {
    expect(rulesToSend([rule({}), rule({ op: 'set', value: 12, min: 3 })])).toEqual([
      { field: 'pace', op: 'add', value: 1 },
      { field: 'pace', op: 'set', value: 12, min: 3 }
    ]);
  });
});

describe('the filter line of the bulk dialog', () => {
  it('summarises text, team, age, CA, PA and attribute filters in order, with plain hyphens', () => {
    const f = {
      ...defaultFilter(),
      text: 'an', team: ' Ajax ', minAge: 18, maxCa: 150, minPa: 120,
      filters: [{ name: 'pace', min: 12, max: 20 }, { name: 'flair', min: 1, max: null }]
    };
    expect(filterSummary(f, () => 'Age', (n) => n.toUpperCase())).toEqual([
      '"an"', ' Ajax ', 'Age 18-', 'CA -150', 'PA 120-', 'PACE, FLAIR'
    ]);
    expect(filterSummary({ ...defaultFilter(), team: '  ' }, () => 'Age', (n) => n)).toEqual([]);
  });

  it('needs the reference date for ages and contract ends only', () => {
    const f = defaultFilter();
    expect(needsRefDate({ ...f, minAge: 20 }, null)).toBe(true);
    expect(needsRefDate({ ...f, minAge: 20 }, '2027-01-01')).toBe(false);
    expect(needsRefDate({ ...f, cf: { ...f.cf, endTo: ' 2028-06-30 ' } }, null)).toBe(true);
    expect(needsRefDate({ ...f, minCa: 100 }, null)).toBe(false);
  });
});

describe('bulk preview and stage', () => {
  const ann = { first_name: 'Ann', last_name: 'Lee', birth: '2001-02-03' };
  const planOf = (gen: number, display: number) => ({
    store_gen: gen,
    staged: [{ edit: { ...ann, attr: 'pace', display }, before: 10, clamped: false }],
    report: { players: 1, edits: 1, clamped: 0, unchanged: 0, rejected: 0, items: [] }
  });
  let gen: number;

  beforeEach(() => {
    sent.length = 0;
    gen = 7;
    answers = {
      bulk_plan: (args) => {
        if (args.expectedGen !== undefined && args.expectedGen !== gen) throw 'stale_store';
        return planOf(gen, gen === 7 ? 11 : 12);
      }
    };
  });

  const ready = () => {
    const view = new MainView();
    view.editing.bulk.rules = [rule({})];
    return view;
  };

  it('previews without a generation and stages with the plan’s, merging into the staging list', async () => {
    const view = ready();
    await view.editing.bulk.preview(view, 'en');
    expect(sent[0].args).not.toHaveProperty('expectedGen');
    expect(sent[0].args.q).not.toHaveProperty('offset');
    expect(sent[0].args.q).not.toHaveProperty('limit');
    view.editing.stage({ ...ann, attr: 'pace', display: 15 }, 10);
    await view.editing.bulk.stage(view, 'en');
    expect(sent[1].args.expectedGen).toBe(7);
    expect(view.editing.bulk.stageResult).toEqual({ staged: 1, replaced: 1 });
    expect(view.editing.list.map((s) => s.edit.display)).toEqual([11]);
    expect(view.busy).toBe(false);
  });

  it('on a changed player list plans again, shows the notice and stages nothing', async () => {
    const view = ready();
    await view.editing.bulk.preview(view, 'en');
    gen = 8;
    await view.editing.bulk.stage(view, 'en');
    expect(view.editing.list).toEqual([]);
    expect(view.editing.bulk.notice).toBe('Data changed; showing the new preview. Review it and stage again.');
    expect(view.editing.bulk.plan?.store_gen).toBe(8);
    await view.editing.bulk.stage(view, 'en');
    expect(view.editing.list.map((s) => s.edit.display)).toEqual([12]);
  });

  it('sends nothing while a rule fails or the date is missing, and names plan errors', async () => {
    const view = ready();
    view.editing.bulk.rules = [rule({ value: 20 })];
    await view.editing.bulk.preview(view, 'en');
    expect(view.editing.bulk.error).toBe('Add/subtract must be 1-19');
    view.editing.bulk.rules = [rule({})];
    view.players.filter = { ...view.players.filter, maxAge: 21 };
    await view.editing.bulk.preview(view, 'en');
    expect(view.editing.bulk.error).toBe('This filter needs the game date; it is unknown, so the preview cannot run.');
    expect(sent).toEqual([]);
    view.players.filter = { ...view.players.filter, maxAge: null };
    answers.bulk_plan = () => {
      throw 'too_many_edits: 6000';
    };
    await view.editing.bulk.preview(view, 'en');
    expect(view.editing.bulk.error).toMatch(/^Too many edits: 6.000$/);
    expect(view.editing.bulk.plan).toBeNull();
  });
});
