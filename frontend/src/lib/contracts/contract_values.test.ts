import { describe, expect, it } from 'vitest';
import { clauseFields, clauseGroup, clauseValueText, expiryDate, rawDisplay, readContractValue } from './contract_values';

describe('typed contract values', () => {
  it.each([
    ['wage', '5000', undefined, 5000],
    ['wage', '1000000000', undefined, 1_000_000_000],
    ['wage', '1000000001', undefined, null],
    ['wage', '5,000', undefined, null],
    ['wage', '-5', undefined, null],
    ['wage', ' 42 ', undefined, 42],
    ['start', '2027-02-28', undefined, '2027-02-28'],
    ['start', '2027-02-30', undefined, null],
    ['end', '2027-2-3', undefined, null],
    ['clause:min_release_fee_expiry#0', '2028-01-01', undefined, '2028-01-01'],
    ['clause:sell_on#0', '65534', 'percent', 65534],
    ['clause:sell_on#0', '65535', 'percent', null],
    ['clause:goal_bonus#1', '1000000000', 'money', 1_000_000_000],
    ['clause:flag#0', '1', 'flag', null]
  ])('%s %s', (field, text, unit, expected) => {
    expect(readContractValue(field, text, unit)).toBe(expected);
  });
});

describe('shown contract values', () => {
  it('numbers clauses per kind and groups them', () => {
    expect(clauseFields([{ kind: 'goal_bonus' }, { kind: 'sell_on' }, { kind: 'goal_bonus' }])).toEqual([
      'clause:goal_bonus#0', 'clause:sell_on#0', 'clause:goal_bonus#1'
    ]);
    expect(clauseGroup({ kind: 'min_release_fee', unit: 'money' })).toBe('release');
    expect(clauseGroup({ kind: 'competition_win:12', unit: 'money' })).toBe('competition');
    expect(clauseGroup({ kind: 'wage_after_caps', unit: 'money' })).toBe('clauses');
    expect(clauseGroup({ kind: 'goal_bonus', unit: 'money' })).toBe('bonuses');
    expect(clauseGroup({ kind: 'goal_bonus', unit: 'unknown' })).toBe('unknown');
  });

  it('writes clause values by unit and the release-fee expiry from the start', () => {
    expect(clauseValueText({ value: 5, unit: 'years', raw: null }, 'years')).toBe('5 years');
    expect(clauseValueText({ value: 3, unit: 'mystery', raw: null }, 'years')).toBe('?');
    expect(expiryDate(365, '2026-07-01')).toBe('2027-07-01');
    expect(expiryDate(65535, '2026-07-01')).toBeNull();
  });

  it('shows the start day from its low 9 bits only', () => {
    const raw = 2027 * 65536 + (0x7f << 9) + 181;
    expect(rawDisplay('start', raw)).toBe('2027/181');
    expect(rawDisplay('clause:goal_bonus#0', 500, 2)).toBe('500 (16-bit)');
  });
});
