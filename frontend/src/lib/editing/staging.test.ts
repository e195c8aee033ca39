import { describe, expect, it } from 'vitest';
import { caOptions, distinctIdentities, entryKey, makeEdit, merge, readValue, stage, valueRange } from './staging';

const ann = { first_name: 'Ann', last_name: 'Lee', birth: '2001-02-03' };

describe('the staging list', () => {
  it('keeps one entry per player and field, and drops it when the value goes back', () => {
    let list = stage([], makeEdit(ann, 'attr', 'pace', 15, 12), 12);
    list = stage(list, makeEdit(ann, 'attr', 'pace', 16, 12), 12);
    expect(list).toEqual([{ edit: { ...ann, attr: 'pace', display: 16 }, before: 12 }]);
    expect(stage(list, makeEdit(ann, 'attr', 'pace', 12, 12), 12)).toEqual([]);
  });

  it('keeps CA and PA of one player as two entries with the value seen', () => {
    let list = stage([], makeEdit(ann, 'ca', '', 150, 130), 130);
    list = stage(list, makeEdit(ann, 'pa', '', 160, 140), 140);
    expect(list.map((s) => entryKey(s.edit))).toEqual(['Ann|Lee|2001-02-03|ca', 'Ann|Lee|2001-02-03|pa']);
    expect(list[0].edit).toEqual({ ...ann, attr: '', display: 0, kind: 'ca', value: 150, expected_old: 130 });
  });

  it('counts the merged edits that replaced an entry', () => {
    const list = stage([], makeEdit(ann, 'attr', 'pace', 15, 12), 12);
    const bob = { ...ann, first_name: 'Bob' };
    const { list: merged, replaced } = merge(list, [
      { edit: makeEdit(ann, 'attr', 'pace', 17, 12), before: 12 },
      { edit: makeEdit(bob, 'personality', 'ambition', 5, 9), before: 9 }
    ]);
    expect(replaced).toBe(1);
    expect(merged.map((s) => s.edit.display)).toEqual([17, 5]);
    expect(merged[1].edit.kind).toBe('personality');
  });
});

describe('typed values', () => {
  it.each([
    ['15', 'attr', 'pace', 15],
    ['0', 'attr', 'pace', null],
    ['21', 'attr', 'pace', null],
    ['0', 'personality', 'controversy', 0],
    ['0', 'personality', 'ambition', null],
    ['12.5', 'ca', '', null],
    ['201', 'ca', '', null],
    ['0', 'ca', '', null],
    ['200', 'pa', '', 200],
    ['1e1', 'attr', 'pace', null],
    ['', 'attr', 'pace', null]
  ] as const)('%s for %s %s', (text, kind, attr, expected) => {
    expect(readValue(text, valueRange(kind, attr))).toBe(expected);
  });
});

describe('write options', () => {
  it('sends manual CA values only when they are whole numbers 1..200', () => {
    expect(caOptions(true, { 'a|b|c': '145' })).toEqual({ auto_ca: true, ca_override: [] });
    expect(caOptions(false, { 'Ann|Lee|2001-02-03': ' 145 ', 'x|y|z': '14a', 'p|q|r': '0' })).toEqual({
      auto_ca: false,
      ca_override: [{ identity: ann, ca: 145 }]
    });
  });

  it('lists each written player once, in order', () => {
    const bob = { ...ann, first_name: 'Bob' };
    expect(distinctIdentities([{ ...ann, attr: 'x' } as never, bob, ann])).toEqual([ann, bob]);
  });
});
