import { describe, expect, it } from 'vitest';
import { sessionsOf, type JournalEntry } from './journal';
import { entriesByApply, journalLines, nextControlLine } from './journal_lines';

function entry(id: number, session: string, ts: number, apply?: string): JournalEntry {
  return {
    id, session_id: session, ts, first_name: 'A', last_name: 'B', birth: '2000-01-01', attr: 'pace', field_kind: 'attr',
    field: '', old_raw: 60, new_raw: 75, status: 'applied', apply_id: apply
  };
}

describe('the journal as lines', () => {
  // Session s1 (older): apply a1 with 1 and 3, a loose entry 2, apply a2 with 4. Session s2
  // (newer): apply a3 with 5.
  const journal = [entry(1, 's1', 10, 'a1'), entry(2, 's1', 11), entry(3, 's1', 12, 'a1'), entry(4, 's1', 13, 'a2'), entry(5, 's2', 50, 'a3')];
  const keys = (expanded: Record<string, boolean>) => journalLines(sessionsOf(journal), expanded).map((l) => l.key);

  it.each([
    ['all collapsed', {}, ['s:s2', 's:s1']],
    ['a session without its applies: their headers and its loose entries', { 's:s1': true }, ['s:s2', 's:s1', 'a:a1', 'a:a2', 2]],
    [
      'everything expanded, applies in order of first appearance, loose entries last',
      { 's:s1': true, 's:s2': true, 'a:a1': true, 'a:a2': true, 'a:a3': true },
      ['s:s2', 'a:a3', 5, 's:s1', 'a:a1', 1, 3, 'a:a2', 4, 2]
    ],
    ['an expanded apply inside a collapsed session stays hidden', { 'a:a1': true, 'a:a3': true }, ['s:s2', 's:s1']]
  ])('%s', (_, expanded, want) => {
    expect(keys(expanded)).toEqual(want);
  });

  it('groups the whole journal by apply, in journal order', () => {
    const by = entriesByApply(journal);
    expect([...by].map(([a, list]) => [a, list.map((e) => e.id)])).toEqual([['a1', [1, 3]], ['a2', [4]], ['a3', [5]]]);
  });

  it('finds the next line holding a control either way, past lines without one', () => {
    const lines = journalLines(sessionsOf(journal), { 's:s1': true, 's:s2': true, 'a:a1': true, 'a:a2': true, 'a:a3': true });
    // Headers always hold their chevron; of the entries only 3 has its undo on.
    const hasControl = (l: (typeof lines)[number]) => l.kind !== 'entry' || l.entry.id === 3;
    const at = (key: string | number) => lines.findIndex((l) => l.key === key);
    const cases: [string | number, 1 | -1, string | number | null][] = [
      ['a:a3', 1, 's:s1'],
      ['a:a1', 1, 3],
      [3, 1, 'a:a2'],
      ['a:a2', 1, null],
      ['a:a2', -1, 3],
      ['s:s2', -1, null]
    ];
    for (const [from, step, want] of cases) {
      const got = nextControlLine(lines, at(from), step, hasControl);
      expect(got === null ? null : lines[got].key, `${from} ${step}`).toEqual(want);
    }
  });
});
