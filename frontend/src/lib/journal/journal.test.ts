import { describe, expect, it } from 'vitest';
import {
  appliesOf, applyUndoIds, blockReason, parseUndoAnswer, sessionUndoIds, sessionsOf, splitUndo, undoBlockReason, undoSelection, waitingIds,
  type JournalEntry
} from './journal';

function entry(id: number, over: Partial<JournalEntry> = {}): JournalEntry {
  return {
    id, session_id: 's1', ts: 100 + id, first_name: 'A', last_name: 'B', birth: '2000-01-01',
    attr: 'pace', field_kind: 'attr', field: '', old_raw: 60, new_raw: 75, status: 'applied',
    proc_pid: 7, proc_started: 9, ...over
  };
}

describe('undo selection', () => {
  const journal = [
    entry(1, { group_id: 'g', field_kind: 'ca_pa', field: 'ca' }),
    entry(2, { group_id: 'g' }),
    entry(3, { group_id: 'g', status: 'undone' }),
    entry(4),
    entry(5, { field_kind: 'contract_field', field: 'wage' })
  ];

  it('adds the still applied entries of the chosen entries’ groups after the chosen ones', () => {
    expect(undoSelection([2], journal)).toEqual([2, 1]);
    expect(undoSelection([4, 2, 4], journal)).toEqual([4, 2, 1]);
    expect(undoSelection([99], journal)).toEqual([99]);
    expect(undoSelection([], journal)).toEqual([]);
  });

  it('sends contract entries to contract_undo and everything else, unknown ids too, to undo', () => {
    expect(splitUndo([5, 2, 99], journal)).toEqual({ attrs: [2, 99], contracts: [5] });
  });
});

describe('entries waiting for a settle', () => {
  // Apply a1: 1 waits, 2 and 3 form a group with 4 (of apply a2), which waits; 5 and 6 of a3
  // are free, 6 undone already; 7 of a4 is free.
  const journal = [
    entry(1, { apply_id: 'a1', pending: true }),
    entry(2, { apply_id: 'a1', group_id: 'g' }),
    entry(3, { apply_id: 'a1', group_id: 'g', pending: false }),
    entry(4, { apply_id: 'a2', group_id: 'g', pending: true }),
    entry(5, { apply_id: 'a3' }),
    entry(6, { apply_id: 'a3', status: 'undone' }),
    entry(7, { apply_id: 'a4', session_id: 's2' })
  ];
  const waiting = waitingIds(journal);

  it('hold back the whole group of a waiting entry', () => {
    expect([...waiting].sort()).toEqual([1, 2, 3, 4]);
  });

  it('are left out of their session’s undo and turn off their apply’s', () => {
    expect(sessionsOf(journal).map((s) => sessionUndoIds(s, waiting))).toEqual([[7], [5]]);
    const applies: [string, number[]][] = [['a1', []], ['a2', []], ['a3', [5]], ['a4', [7]], ['none', []]];
    for (const [apply, ids] of applies) expect(applyUndoIds(apply, journal, waiting), apply).toEqual(ids);
  });

  it('show the waiting mark in place of their status, in both languages', () => {
    const cases: [Partial<JournalEntry>, boolean, string, string, string | null][] = [
      [{}, false, 'en', 'Applied', null],
      [{}, true, 'en', 'Applied · From an earlier game session, may no longer apply', 'From an earlier game session, may no longer apply'],
      [{ status: 'undone' }, true, 'en', 'Undone', null],
      [{ pending: true }, true, 'en', 'Waiting for its settle', 'settled against the game at the next Connect'],
      [{ pending: true, status: 'undone' }, false, 'tr', 'Sonuçlandırılmayı bekliyor', 'bir sonraki bağlanmada'],
      [{ pending: false }, false, 'tr', 'Uygulandı', null]
    ];
    for (const [over, earlier, lang, text, tip] of cases) {
      const status = entryStatus(lang as never, entry(1, over), earlier);
      const label = JSON.stringify([over, earlier, lang]);
      expect(status.text, label).toBe(text);
      if (tip === null) expect(status.tip, label).toBeNull();
      else expect(status.tip, label).toContain(tip);
    }
  });
});

describe('block rule', () => {
  const session = { pid: 7, started: 9 };
  const free = { session, locked: false, writeBlocked: false };
  it('blocks without a known session, for earlier runs, and while writes are blocked', () => {
    const cases: [Partial<JournalEntry>, object, string][] = [
      [{}, free, ''],
      [{}, { ...free, session: null }, 'undoNoSession'],
      [{ proc_pid: 8 }, free, 'journalEarlier'],
      [{ proc_pid: null }, free, 'journalEarlier'],
      [{ proc_started: 10, status: 'undone' }, free, 'journalEarlier'],
      [{}, { ...free, writeBlocked: true, locked: true }, 'writeLockedTip'],
      [{}, { ...free, writeBlocked: true }, 'undoBlockedStale']
    ];
    for (const [over, ctx, reason] of cases)
      expect(blockReason(entry(1, over), ctx as never), JSON.stringify([over, ctx])).toBe(reason);
    const whole: [object, string][] = [
      [free, ''],
      [{ ...free, session: null }, 'undoNoSession'],
      [{ ...free, session: null, writeBlocked: true, locked: true }, 'undoNoSession'],
      [{ ...free, writeBlocked: true, locked: true }, 'writeLockedTip'],
      [{ ...free, writeBlocked: true }, 'undoBlockedStale']
    ];
    for (const [ctx, reason] of whole) expect(undoBlockReason(ctx as never), JSON.stringify(ctx)).toBe(reason);
  });
});

describe('grouping', () => {
  it('orders sessions newest first and puts entries without an apply last', () => {
    const list = [
      entry(1, { session_id: 'old', ts: 10, apply_id: 'a1' }),
      entry(2, { session_id: 'new', ts: 50 }),
      entry(3, { session_id: 'new', ts: 20, apply_id: 'a2' }),
      entry(4, { session_id: 'old', ts: 30 })
    ];
    const sessions = sessionsOf(list);
    expect(sessions.map((s) => [s.id, s.time])).toEqual([['new', 50], ['old', 30]]);
    expect(appliesOf(sessions[0]).map((g) => [g.applyId, g.entries.map((e) => e.id)])).toEqual([['a2', [3]], [null, [2]]]);
  });
});

import { conflictText, contractStartOf, entryStatus, entryValue, reverseValue } from './entry_text';

describe('entry texts', () => {
  it('shows raw and display values, and the reverse change for the confirmation', () => {
    const cases: [Partial<JournalEntry>, string, string][] = [
      [{}, '60 (12) → 75 (15)', '15 → 12'],
      [{ field_kind: 'personality', old_raw: 14, new_raw: 17 }, '14 → 17', '17 → 14'],
      [{ field_kind: 'ca_pa', field: 'ca', old_raw: 120, new_raw: 130 }, '120 → 130', '130 → 120'],
      [{ field_kind: 'contract_field', field: 'end', old_raw: 2027 * 65536 + 180, new_raw: 2029 * 65536 + 180 }, '2027/180 → 2029/180', '2029/180 → 2027/180']
    ];
    for (const [over, text, reverse] of cases) {
      const e = entry(1, over);
      expect(entryValue('en', e)).toBe(text);
      expect(reverseValue('en', e)).toBe(reverse);
    }
  });
});

describe('contract entry texts', () => {
  const start = '2026-07-01';
  const contract = (over: Partial<JournalEntry>) => entry(1, { field_kind: 'contract_field', attr: over.field ?? '', ...over });
  const fee = { kind: 'min_release_fee', name: 'Minimum release fee', value: 5000000, unit: 'money', editable: true, removable: true };

  it('shows day counts as dates after the contract start, and removed clauses with their details', () => {
    const cases: [Partial<JournalEntry>, string | null, string][] = [
      [{ field: 'clause:min_release_fee_expiry#0', unit: 'date', old_value: 65535, new_value: 242 }, start, 'Never → 2027-02-28'],
      [{ field: 'clause:min_release_fee_expiry#0', unit: 'date', old_value: 365, new_value: 0 }, null, '365 days after start → 0 days after start'],
      [{ field: 'clause:min_release_fee_expiry#0', unit: 'date', old_value: 70000, new_value: 1 }, start, '70000 days after start → 2026-07-02'],
      [{ field: 'clause:sell_on_percent#0', unit: 'percent', old_value: 10, new_value: 15 }, start, '10% → 15%'],
      [{ field: 'wage', unit: 'money', old_value: 5000, new_value: 6000 }, start, '5000 EUR → 6000 EUR'],
      [{ field: 'clause:extension_option#0', unit: 'years', old_value: 1, new_value: 2 }, start, '1 years → 2 years'],
      [{ field: 'clause:min_release_fee#0', op: 'remove', item_clause: { ...fee, param: 365 } }, start, 'Minimum release fee: 5000000 EUR · 2027-07-01 → Clause removed'],
      [{ field: 'clause:min_release_fee#0', op: 'remove', item_clause: { ...fee, param: 365 } }, null, 'Minimum release fee: 5000000 EUR · 365 days after start → Clause removed'],
      [{ field: 'clause:min_release_fee#0', op: 'remove', item_clause: fee }, start, 'Minimum release fee: 5000000 EUR → Clause removed'],
      [{ field: 'clause:annual_wage_rise#0', op: 'remove', item_clause: { kind: 'annual_wage_rise', name: 'Annual wage rise', value: 10, unit: 'percent' } }, start, 'Annual wage rise: 10% → Clause removed'],
      [{ field: 'clause:x#0', op: 'remove', item: '0100000000002300', item_clause: { kind: 'unknown', name: 'Unknown clause', value: 0, unit: 'unknown' } }, start, '0100000000002300 → Clause removed'],
      [{ field: 'clause:x#0', op: 'remove' }, start, '? → Clause removed'],
      [{ field: 'start', old_raw: 2027 * 65536 + (0x55 << 9) + 181, new_raw: 2026 * 65536 + 181 }, start, '2027/181 → 2026/181'],
      [{ field: 'clause:goal_bonus#0', old_raw: 5000, new_raw: 6000, width: 4 }, start, '5000 (32-bit) → 6000 (32-bit)']
    ];
    for (const [over, s, text] of cases) expect(entryValue('en', contract(over), s), JSON.stringify(over)).toBe(text);
    const removed = contract({ field: 'clause:min_release_fee#0', op: 'remove', item_clause: { ...fee, param: 365 } });
    expect(reverseValue('en', removed, start)).toBe('Clause removed → Minimum release fee: 5000000 EUR · 2027-07-01');
  });

  it('takes the contract start from the grid row of the entry’s player, else from the panel’s', () => {
    const e = entry(1, { first_name: 'Ada', last_name: 'Kaya', birth: '2000-01-01' });
    const ada = { first_name: 'Ada', last_name: 'Kaya', birth: '2000-01-01', contract_start: '2026-07-01' };
    const other = { first_name: 'Ada', last_name: 'Kaya', birth: '2000-01-02', contract_start: '2020-01-01' };
    expect(contractStartOf(e, [other, ada], { ...ada, contract_start: '1999-01-01' })).toBe('2026-07-01');
    expect(contractStartOf(e, [other], ada)).toBe('2026-07-01');
    expect(contractStartOf(e, [other], other)).toBeNull();
    expect(contractStartOf(e, [{ ...ada, contract_start: null }], null)).toBeNull();
  });
});

describe('undo answer', () => {
  it('keeps a conflict’s newer_id only when it is an integer, and reads absent lists as empty', () => {
    const conflict = { id: 2, expected_raw: 5, current_raw: 5 };
    const cases: [unknown, object[]][] = [
      [{ ...conflict, newer_id: 4 }, [{ ...conflict, newer_id: 4 }]],
      [conflict, [conflict]],
      [{ ...conflict, newer_id: null }, [conflict]],
      [{ ...conflict, newer_id: '4' }, [conflict]],
      [{ ...conflict, newer_id: 4.5 }, [conflict]]
    ];
    for (const [c, want] of cases) {
      const answer = parseUndoAnswer({ restored: [{ id: 1, restored_raw: 60 }], conflicts: [c], failed: [], groups: [] });
      expect(answer.conflicts, JSON.stringify(c)).toEqual(want);
      expect(answer.restored).toEqual([{ id: 1, restored_raw: 60 }]);
    }
    expect(parseUndoAnswer({ restored: [{ id: 3 }] })).toEqual({ restored: [{ id: 3 }], conflicts: [], failed: [], groups: [] });
    expect(parseUndoAnswer(null)).toEqual({ restored: [], conflicts: [], failed: [], groups: [] });
  });

  it('says why a conflict is one: a newer change still applied, the values when they differ', () => {
    const cases: [object, string, string][] = [
      [{ id: 2, expected_raw: 5, current_raw: 5, newer_id: 4 }, 'en', 'a newer change to this value is still applied (#4): undo it first'],
      [{ id: 2, expected_raw: 75, current_raw: 80, newer_id: 4 }, 'en', 'Expected: 75 · Current: 80 · a newer change to this value is still applied (#4): undo it first'],
      [{ id: 2, expected_raw: 75, current_raw: 60 }, 'en', 'Expected: 75 · Current: 60'],
      [{ id: 2, expected_raw: 5, current_raw: 5, newer_id: 4 }, 'tr', 'bu değere yapılan daha yeni bir değişiklik hâlâ uygulanmış durumda (#4): önce onu geri alın'],
      [{ id: 2, expected_raw: 75, current_raw: 60 }, 'tr', 'Beklenen: 75 · Şimdiki: 60']
    ];
    for (const [c, lang, text] of cases) expect(conflictText(lang as never, c as never), JSON.stringify([c, lang])).toBe(text);
  });
});
