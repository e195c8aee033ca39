import { describe, expect, it } from 'vitest';
import {
  clauseEditable, clauseFields, clauseGroup, clauseRemovable, clauseValueText, expireRule, expiryDate, expiryField,
  rawDisplay, readContractValue
} from './contract_values';
import { marksAfterApply, readyRemoval, type ContractEdit } from './contract.svelte';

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

  it('keeps every bit of the end day and gives clause values their width', () => {
    expect(rawDisplay('end', 2027 * 65536 + 181)).toBe('2027/181');
    expect(rawDisplay('end', 2027 * 65536 + 0x2b5)).toBe('2027/693');
    expect(rawDisplay('clause:goal_bonus#0', 5000)).toBe('5000 (32-bit)');
    expect(rawDisplay('wage', 5000)).toBe('5000');
  });
});

describe('clause rows', () => {
  it('edits money, percent and years clauses and removes all but unknown ones', () => {
    const cases: [string, boolean, boolean, boolean, boolean][] = [
      // unit, editable, removable → edited in the panel, removal offered
      ['money', true, true, true, true],
      ['percent', true, false, true, false],
      ['years', true, true, true, true],
      ['count', true, true, false, true],
      ['flag', false, true, false, true],
      ['unknown', true, true, false, false]
    ];
    for (const [unit, editable, removable, edits, removes] of cases) {
      expect([clauseEditable({ unit, editable }), clauseRemovable({ unit, removable })], unit).toEqual([edits, removes]);
    }
  });

  it('keys the expiry by its release fee clause', () => {
    expect(expiryField('clause:min_release_fee#0')).toBe('clause:min_release_fee_expiry#0');
    expect(expiryField('clause:min_release_fee#12')).toBe('clause:min_release_fee_expiry#12');
  });
});

describe('expire rule', () => {
  it('gives the day before a game date read from memory, never before the start', () => {
    const cases: [string | null, string, string, string | null, string][] = [
      ['2026-07-01', '2027-03-01', 'memory', '2027-02-28', 'clauseExpireHint'],
      ['2024-01-01', '2024-03-01', 'memory', '2024-02-29', 'clauseExpireHint'],
      ['2026-07-01', '2027-01-01', 'memory', '2026-12-31', 'clauseExpireHint'],
      ['2027-02-28', '2027-03-01', 'memory', '2027-02-28', 'clauseExpireHint'],
      ['2027-03-01', '2027-03-01', 'memory', null, 'clauseExpireBeforeStart'],
      ['2027-3-1', '2027-06-01', 'memory', null, 'clauseExpireBeforeStart'],
      [null, '2027-06-01', 'memory', null, 'clauseExpireBeforeStart'],
      ['2026-07-01', '2027-03-01', 'user', null, 'clauseExpireNoDate'],
      ['2026-07-01', '2027-03-01', 'none', null, 'clauseExpireNoDate'],
      ['2026-07-01', ' 2027-03-01', 'memory', null, 'clauseExpireNoDate'],
      ['2026-07-01', '2027-02-30', 'memory', null, 'clauseExpireNoDate']
    ];
    for (const [start, ref, source, date, text] of cases)
      expect(expireRule(start, ref, source), JSON.stringify([start, ref, source])).toEqual({ date, text });
  });
});

describe('clause removal', () => {
  const identity = { first_name: 'Ada', last_name: 'Kaya', birth: '2000-01-01' };
  const edit: ContractEdit = { identity, field: 'clause:goal_bonus#0', value: null, op: 'remove' };
  const item = { edit, resolved: true, error: null, op: 'remove', old_bytes: '0a00000000002000', sig: '2:abc' };

  it('is sent only with the item bytes and signature of a clean preview', () => {
    expect(readyRemoval({ edit, item })).toEqual({ ...edit, expected_old: { bytes: item.old_bytes, sig: item.sig } });
    for (const broken of [{ resolved: false }, { error: 'not_found' }, { op: 'set' }, { old_bytes: null }, { sig: undefined }])
      expect(readyRemoval({ edit, item: { ...item, ...broken } }), JSON.stringify(broken)).toBeNull();
    expect(readyRemoval({ edit, item: null })).toBeNull();
    expect(readyRemoval(null)).toBeNull();
  });

  it('drops the player’s clause marks after an applied removal and marks other applied fields', () => {
    const id = 'Ada|Kaya|2000-01-01';
    const marks = new Set([`${id}|c:clause:goal_bonus#1`, `${id}|c:wage`, `${id}|finishing`, `B|C|1999-01-01|c:clause:goal_bonus#0`]);
    const other = { identity: { first_name: 'B', last_name: 'C', birth: '1999-01-01' }, field: 'end', value: '2030-06-30' };
    expect([...marksAfterApply(marks, [{ edit }, { edit: other }])].sort()).toEqual(
      [`${id}|c:wage`, `${id}|finishing`, `B|C|1999-01-01|c:clause:goal_bonus#0`, 'B|C|1999-01-01|c:end'].sort()
    );
  });
});

describe('contract staging list', () => {
  it('drops only the player’s clause entries after a removal', async () => {
    const { ContractState } = await import('./contract.svelte');
    const cs = new ContractState();
    const ada = { first_name: 'Ada', last_name: 'Kaya', birth: '2000-01-01' };
    const bo = { first_name: 'Bo', last_name: 'Lin', birth: '1999-05-05' };
    cs.stage({ identity: ada, field: 'clause:goal_bonus#1', value: 9 }, '5', 5);
    cs.stage({ identity: ada, field: 'clause:min_release_fee_expiry#0', value: '2027-02-28' }, '', '');
    cs.stage({ identity: ada, field: 'wage', value: 900 }, '800', 800);
    cs.stage({ identity: ada, field: 'wage', value: 800 }, '800', 800);
    cs.stage({ identity: ada, field: 'end', value: '2030-06-30' }, '2029-06-30', '2029-06-30');
    cs.stage({ identity: bo, field: 'clause:goal_bonus#0', value: 3 }, '2', 2);
    cs.dropClauseEntries(ada);
    expect(cs.list.map((s) => `${s.edit.identity.first_name} ${s.edit.field}`)).toEqual(['Ada end', 'Bo clause:goal_bonus#0']);
  });
});
