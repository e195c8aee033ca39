import { describe, expect, it } from 'vitest';
import { defaultFilter } from './filter';
import { fromPayload, toPayload } from './saved';

describe('saved filter payloads', () => {
  it('round-trips a filter state', () => {
    const f = {
      ...defaultFilter(), text: 'an', minAge: 18, team: 'Ajax', posValue: { ST: 15 }, posMode: 'any' as const,
      filters: [{ name: 'pace', min: 12, max: 20 }], sortBy: 'ca', desc: true, columns: ['team', 'pace']
    };
    f.cf = { ...f.cf, endFrom: '2027-01-01', wageMax: 5000, release: 'has' };
    expect(fromPayload(JSON.parse(JSON.stringify(toPayload(f))), null)).toEqual(f);
  });

  it('reads a damaged payload without failing', () => {
    const f = fromPayload({ age: 3, position: { value: { SW: 10, DM: 'x' }, mode: 'odd' }, attrs: [{ name: 'pace', min: 1 }, 7],
      contract: { end_from: '2027-13-01', release: 'maybe' }, sort: { by: '' }, columns: [] }, null);
    expect(f).toMatchObject({ minAge: null, posValue: { SW: 10 }, posMode: 'all', filters: [], sortBy: 'name', columns: defaultFilter().columns });
    expect(f.cf).toMatchObject({ endFrom: '', release: 'any' });
    expect(fromPayload('nonsense', null)).toEqual(defaultFilter());
  });

  it('works a preset out again from the reference date, or keeps it without dates', () => {
    const payload = { contract: { end_preset: '6m', end_from: '', end_to: '' } };
    expect(fromPayload(payload, '2027-08-31').cf).toMatchObject({ endFrom: '2027-08-31', endTo: '2028-02-29' });
    const none = fromPayload(payload, null);
    expect([none.endPreset, none.cf.endFrom, none.cf.endTo]).toEqual(['6m', '', '']);
  });
});
