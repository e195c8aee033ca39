import { describe, expect, it } from 'vitest';
import { attributeNames } from './attributes';
import { clauseKindNames } from './clauses';
import {
  attrLabel,
  autoSnapshotText,
  clauseKindLabel,
  errorFamilies,
  fieldLabel,
  fill,
  fillAll,
  messageTables,
  msg
} from './index';

const placeholders = (text: string) => [...text.matchAll(/\{\w+\}/g)].map((m) => m[0]).sort();

describe('message tables', () => {
  it('hold the same keys in both languages, each with a text and the same placeholders', () => {
    const { en, tr } = messageTables;
    expect(Object.keys(tr).sort()).toEqual(Object.keys(en).sort());
    expect(Object.keys(en)).toHaveLength(578);
    for (const key of Object.keys(en)) {
      expect(en[key].trim(), key).not.toBe('');
      expect(tr[key].trim(), key).not.toBe('');
      expect(placeholders(tr[key]), key).toEqual(placeholders(en[key]));
    }
  });

  it('name all attributes and clause kinds in both languages', () => {
    for (const tables of [attributeNames, clauseKindNames]) {
      expect(Object.keys(tables.tr).sort()).toEqual(Object.keys(tables.en).sort());
    }
    expect(Object.keys(attributeNames.en)).toHaveLength(62);
    expect(Object.keys(clauseKindNames.en)).toHaveLength(41);
    expect(attributeNames.en).toMatchObject({
      off_the_ball: 'Off the Ball',
      one_on_ones: 'One on Ones',
      command_of_area: 'Command of Area',
      long_shots: 'Long Shots'
    });
  });

  it('hold every key the interface looks up', () => {
    const sources = import.meta.glob(['/src/**/*.svelte', '/src/**/*.ts', '!/src/**/*.test.ts'], {
      query: '?raw',
      import: 'default',
      eager: true
    }) as Record<string, string>;
    const used = new Set<string>();
    for (const text of Object.values(sources)) {
      for (const m of text.matchAll(/\bmsg\([^,()]+,\s*'([^']+)'\)/g)) used.add(m[1]);
    }
    expect(used.size).toBeGreaterThan(40);
    const missing = [...used].filter((k) => !(k in messageTables.en));
    expect(missing).toEqual([]);
  });
});

describe('lookups', () => {
  it('show a missing key as the key itself, with no fallback to English', () => {
    expect(msg('en', 'noSuchKey')).toBe('noSuchKey');
    expect(msg('tr', 'noSuchKey')).toBe('noSuchKey');
    expect(msg('tr', 'stConnected')).toBe('Bağlı');
    expect(attrLabel('tr', 'crossing')).toBe('Orta Yapma');
    expect(attrLabel('en', 'not_an_attribute')).toBe('not_an_attribute');
  });

  it.each([
    ['en', 'award:7', 'Award bonus #7'],
    ['en', 'competition_win:12', 'Competition win bonus #12'],
    ['en', 'loyalty_bonus', 'Unknown'],
    ['en', 'bogus:3', 'Unknown'],
    ['tr', 'min_release_fee', 'Asgari serbest kalma bedeli']
  ] as const)('clause kind %s %s is %s', (lang, kind, text) => {
    expect(clauseKindLabel(lang, kind)).toBe(text);
  });

  it.each([
    ['en', 'clause:goal_bonus#0', 'Goal bonus #1'],
    ['en', 'clause:goal_bonus', 'Goal bonus'],
    ['en', 'clause:competition_win:12#1', 'Competition win bonus #12 #2'],
    ['en', 'end', 'End'],
    ['tr', 'wage', 'Maaş (EUR/yıl, tahmini)'],
    ['en', 'something_else', 'something_else']
  ] as const)('field %s %s is %s', (lang, field, text) => {
    expect(fieldLabel(lang, field)).toBe(text);
  });

  it('fill the first occurrence of each placeholder; fillAll every word, empty without a value', () => {
    expect(fill('{n} of {n} ({v})', { n: 3, v: 'x' })).toBe('3 of {n} (x)');
    expect(fillAll('{pos}: {value} ({level})', { pos: 'ST', level: 'Natural' })).toBe('ST:  (Natural)');
  });
});

describe('error families', () => {
  it.each([
    ['filter', 'name_empty', 'Name cannot be empty'],
    ['filter', 'disk I/O error', 'disk I/O error'],
    ['filter', 'name_exists', 'name_exists'],
    ['importPack', 'invalid_pack: players[3]', 'Invalid pack: players[3]'],
    ['importPack', 'invalid_pack', 'Invalid pack'],
    ['importPack', 'pack_too_large', 'Pack too large'],
    ['importPack', 'invalid_pack:  ', 'Invalid pack'],
    ['importPack', 'unsupported_version', 'Unsupported pack version'],
    ['export', 'unknown_column', 'Unknown column'],
    ['export', 'disk full', 'disk full'],
    ['bulk', 'too_many_edits: many', 'Too many edits'],
    ['bulk', 'too_many_edits: 5001', 'Too many edits: 5,001'],
    ['bulk', 'too_many_edits', 'Too many edits'],
    ['bulk', 'stale_store', 'Player data changed'],
    ['graphics', 'graphics: folder not_found: /x', 'Folder not found'],
    ['graphics', 'invalid_pack: a', 'Invalid pack'],
    ['fairWage', 'player_not_found', 'Player not found, no fair wage.'],
    ['projection', 'not_found', 'Player not found or no CA/PA data'],
    ['analysis', 'invalid_years', 'Invalid years.'],
    ['write', 'unsupported_build', 'This game version is not supported, writes are disabled.'],
    ['write', 'fm.exe is not running', 'fm.exe is not running'],
    ['snapshot', 'same_snapshot', 'A and B must differ'],
    ['importReason', 'weird', 'Other'],
    ['snapshotWarning', 'build_mismatch', 'Snapshots come from different game builds; differences may come from the build change.']
  ] as const)('%s turns %j into %j', (family, error, text) => {
    expect((errorFamilies[family] as (l: 'en', e: string, loc?: string) => string)('en', error, 'en-US')).toBe(text);
  });

  it('name the auto-snapshot outcome', () => {
    expect(autoSnapshotText('en', { taken: { name: 'auto 2026-09-01' } })).toBe('Automatic snapshot taken: auto 2026-09-01');
    expect(autoSnapshotText('en', { skipped: 'no_game_date' })).toBe('Automatic snapshot skipped: game date unreadable');
    expect(autoSnapshotText('en', { skipped: 'disabled' })).toBe('Automatic snapshot skipped');
    expect(autoSnapshotText('en', { failed: 'snapshot_limit' })).toBe(
      'Automatic snapshot failed: Snapshot limit reached. Delete old ones.'
    );
    expect(autoSnapshotText('en', null)).toBe('');
  });
});
