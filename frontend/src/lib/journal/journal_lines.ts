// journal_lines.ts — the Journal dialog as one flat list of lines, the form its virtual list draws
// from: per session its header, then (while it is expanded) per apply its header and (while that
// is expanded) its entries; the entries without an apply come last in their session, without a
// header, and show whenever the session is expanded. Built once per load or toggle, in one pass
// over the entries (50,000 entries in one apply give 50,002 lines).
import { appliesOf, type ApplyGroup, type JournalEntry, type Session } from './journal';

// A line's key: "s:" + session id, "a:" + apply id, or the entry's id (a number, so that 50,000
// entries make no keys of their own).
export type JournalLine =
  | { kind: 'session'; key: string; session: Session }
  | { kind: 'apply'; key: string; session: Session; group: ApplyGroup & { applyId: string } }
  | { kind: 'entry'; key: number; session: Session; entry: JournalEntry };

export type LineKind = JournalLine['kind'];

// The expanded flag's key of a session ("s:" + id) or an apply ("a:" + apply id).
export const sessionKey = (s: { id: string }) => 's:' + s.id;
export const applyKey = (applyId: string) => 'a:' + applyId;

export function journalLines(sessions: readonly Session[], expanded: Readonly<Record<string, boolean>>): JournalLine[] {
  const lines: JournalLine[] = [];
  const entries = (session: Session, list: readonly JournalEntry[]) => {
    for (const entry of list) lines.push({ kind: 'entry', key: entry.id, session, entry });
  };
  for (const session of sessions) {
    lines.push({ kind: 'session', key: sessionKey(session), session });
    if (!expanded[sessionKey(session)]) continue;
    for (const group of appliesOf(session)) {
      const applyId = group.applyId;
      if (applyId === null) {
        entries(session, group.entries);
        continue;
      }
      lines.push({ kind: 'apply', key: applyKey(applyId), session, group: { applyId, entries: group.entries } });
      if (expanded[applyKey(applyId)]) entries(session, group.entries);
    }
  }
  return lines;
}

// The entries of the whole journal by apply id, each list in journal order.
export function entriesByApply(entries: readonly JournalEntry[]): Map<string, JournalEntry[]> {
  const out = new Map<string, JournalEntry[]>();
  for (const e of entries) {
    if (!e.apply_id) continue;
    let list = out.get(e.apply_id);
    if (!list) out.set(e.apply_id, (list = []));
    list.push(e);
  }
  return out;
}

// The next line after `from` (the one before it with `step` -1) that `hasControl` says holds a
// control Tab can reach, or null when there is none: where Tab goes when the lines drawn after
// the focus hold none (a long run of entries whose undo is off).
export function nextControlLine(
  lines: readonly JournalLine[],
  from: number,
  step: 1 | -1,
  hasControl: (line: JournalLine) => boolean
): number | null {
  for (let i = from + step; i >= 0 && i < lines.length; i += step) if (hasControl(lines[i])) return i;
  return null;
}
