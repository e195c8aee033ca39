// messages — every text the interface shows, looked up by key in the current language, and the
// families that turn a command's error string into a message. No lookup falls back to English:
// a missing key shows as the key itself, so a gap is visible instead of silently hidden.
import { attributeNames } from './attributes';
import { clauseKindNames } from './clauses';
import { en, type MessageKey } from './en';
import { tr } from './tr';

export type Lang = 'en' | 'tr';
export type { MessageKey };

export const languages: readonly Lang[] = ['en', 'tr'];
export const messageTables: Record<Lang, Record<string, string>> = { en, tr };

// The text of `key` in `lang`, or the key itself when the table has none.
export function msg(lang: Lang, key: MessageKey | (string & {})): string {
  return messageTables[lang][key] ?? key;
}

// The display name of a native attribute name; an unknown name shows as it stands.
export function attrLabel(lang: Lang, name: string): string {
  return attributeNames[lang][name] ?? name;
}

// The display name of a clause kind: the table's text, else "competition_win:{id}" and
// "award:{id}" as the family name + " #" + id, else the text of `clauseUnknown`.
export function clauseKindLabel(lang: Lang, kind: string): string {
  const named = clauseKindNames[lang][kind];
  if (named) return named;
  const colon = kind.indexOf(':');
  if (colon >= 0) {
    const family = kind.slice(0, colon);
    const id = kind.slice(colon + 1);
    if (family === 'competition_win') return `${msg(lang, 'clauseCompetition')} #${id}`;
    if (family === 'award') return `${msg(lang, 'clauseAward')} #${id}`;
  }
  return msg(lang, 'clauseUnknown');
}

// The label of a contract field key: "wage", "start", "end", or "clause:<kind>[#n]" (n counts
// from 0 in the key and from 1 on screen); anything else shows as it stands.
export function fieldLabel(lang: Lang, field: string): string {
  if (field === 'wage') return msg(lang, 'contractWage');
  if (field === 'start') return msg(lang, 'contractStart');
  if (field === 'end') return msg(lang, 'contractEnd');
  if (field.startsWith('clause:')) {
    const rest = field.slice('clause:'.length);
    const hash = rest.lastIndexOf('#');
    if (hash >= 0 && /^\d+$/.test(rest.slice(hash + 1))) {
      return `${clauseKindLabel(lang, rest.slice(0, hash))} #${Number(rest.slice(hash + 1)) + 1}`;
    }
    return clauseKindLabel(lang, rest);
  }
  return field;
}

// Replaces the first occurrence of each {name} with its value's text.
export function fill(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, String(value));
  return out;
}

// Replaces every {word} with its value, or with nothing when it has none.
export function fillAll(text: string, values: Record<string, string | number | undefined>): string {
  return text.replace(/\{(\w+)\}/g, (_, word: string) =>
    values[word] === undefined ? '' : String(values[word])
  );
}

// ---- Error families ---------------------------------------------------------------------------
// Each turns a rejection string into the text to show. Exact families compare the whole string;
// prefix families test its start; contains families test each listed code in order.

function exact(lang: Lang, family: string, codes: readonly string[], error: string): string {
  return codes.includes(error) ? msg(lang, family + error) : error;
}

function contains(lang: Lang, rules: ReadonlyArray<readonly [string, MessageKey]>, error: string) {
  for (const [code, key] of rules) if (error.includes(code)) return msg(lang, key);
  return error;
}

// The rest after a code: the text after "code", without a leading ":" and blanks.
function detailAfter(error: string, code: string): string {
  return error.slice(code.length).replace(/^:\s*/, '').trim();
}

export const errorFamilies = {
  filter: (lang: Lang, e: string) =>
    exact(lang, 'filterErr_', ['not_found', 'incompatible_version', 'invalid_json',
      'unsupported_version', 'name_empty', 'name_too_long', 'invalid_payload',
      'payload_too_large'], e),
  export: (lang: Lang, e: string) =>
    exact(lang, 'expErr_', ['not_connected', 'unknown_column', 'io_error'], e),
  importPack: (lang: Lang, e: string) => {
    if (e.startsWith('invalid_pack')) {
      const detail = detailAfter(e, 'invalid_pack');
      return msg(lang, 'impErr_invalid_pack') + (detail ? `: ${detail}` : '');
    }
    return exact(lang, 'impErr_', ['not_connected', 'invalid_json', 'unsupported_version',
      'pack_too_large'], e);
  },
  importReason: (lang: Lang, reason: string) =>
    ['not_found', 'ambiguous', 'out_of_range', 'unknown_attr', 'not_editable', 'unchanged',
      'unavailable'].includes(reason)
      ? msg(lang, 'impReason_' + reason)
      : msg(lang, 'impReason_other'),
  bulk: (lang: Lang, e: string, locale?: string) => {
    if (e.startsWith('too_many_edits')) {
      const colon = e.indexOf(':');
      const rest = colon >= 0 ? e.slice(colon + 1).trim() : '';
      const count = rest !== '' && /^\d+(\.\d+)?$/.test(rest) ? Number(rest) : null;
      const text = msg(lang, 'bulkErr_too_many_edits');
      return count === null ? text : `${text}: ${count.toLocaleString(locale)}`;
    }
    return exact(lang, 'bulkErr_', ['not_connected', 'invalid_rules', 'unknown_attr',
      'stale_store'], e);
  },
  snapshot: (lang: Lang, e: string) =>
    exact(lang, 'snapErr_', ['no_players', 'snapshot_limit', 'storage_failed', 'invalid_name',
      'not_found', 'same_snapshot', 'layout_mismatch', 'ambiguous_identity', 'export_failed'], e),
  snapshotWarning: (lang: Lang, w: string) =>
    ['build_mismatch', 'date_backwards'].includes(w)
      ? msg(lang, 'snapWarn_' + w)
      : msg(lang, 'snapWarn_other'),
  graphics: (lang: Lang, e: string) =>
    contains(lang, [['not_found', 'gfxErr_not_found'], ['invalid_pack', 'gfxErr_invalid_pack']], e),
  fairWage: (lang: Lang, e: string) =>
    contains(lang, [['no_data', 'fairNoData'], ['not_connected', 'notConnected'],
      ['player_not_found', 'fairNotFound']], e),
  projection: (lang: Lang, e: string) =>
    contains(lang, [['not_connected', 'notConnected'], ['not_found', 'projNotFound'],
      ['invalid_years', 'projInvalidYears']], e),
  analysis: (lang: Lang, e: string) =>
    contains(lang, [['not_connected', 'notConnected'], ['not_found', 'anaNotFound'],
      ['invalid_years', 'anaInvalidYears']], e),
  // The error of one preview item; an empty text when the item has none.
  previewItem: (lang: Lang, e: string | null | undefined) =>
    e ? contains(lang, [['not_editable', 'notEditable'], ['out_of_range', 'outOfRange']], e) : '',
  previewWarning: (lang: Lang, w: string) =>
    w === 'weak_both_feet' ? msg(lang, 'warnWeakBothFeet') : w,
  // connect, writes, undo and contract commands.
  write: (lang: Lang, e: string) => (e === 'unsupported_build' ? msg(lang, 'unsupportedBuildErr') : e)
};

// The auto-snapshot outcome of a connect or refresh answer ({taken: {name, …}}, {skipped: reason}
// or {failed: message}) as one line; empty for none.
export type AutoSnapshot = { taken?: { name?: string | null }; skipped?: string; failed?: string };

export function autoSnapshotText(lang: Lang, outcome: AutoSnapshot | null | undefined): string {
  if (!outcome) return '';
  if (outcome.taken) return `${msg(lang, 'snapAutoTaken')}: ${outcome.taken.name ?? ''}`;
  if (typeof outcome.skipped === 'string') {
    return ['no_players', 'no_game_date', 'snapshot_limit'].includes(outcome.skipped)
      ? msg(lang, 'snapAutoSkipped_' + outcome.skipped)
      : msg(lang, 'snapAutoSkipped_other');
  }
  if (typeof outcome.failed === 'string')
    return `${msg(lang, 'snapAutoFailed')}: ${errorFamilies.snapshot(lang, outcome.failed)}`;
  return '';
}
