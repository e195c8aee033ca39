import { describe, expect, it } from 'vitest';
import { buildQuery, correctBounds, defaultFilter } from './filter';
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

  it('holds loaded bounds to what the fields take, so none is sent that the native reader refuses', () => {
    const f = correctBounds(fromPayload({
      age: { min: 9, max: 30.4 }, ca: { min: -5, max: 300 }, attrs: [{ name: 'pace', min: 0.6, max: 25 }],
      contract: { wage: { min: -1, max: 1000.5 } }, est_value: { min: null, max: 7 }
    }, null));
    expect(buildQuery(f, null, 0)).toMatchObject({
      min_age: 14, max_age: 30, min_ca: 0, max_ca: 200, attrs: [{ name: 'pace', min: 1, max: 20 }],
      wage_min: 0, wage_max: 1001, est_value_min: null, est_value_max: 7
    });
  });
});
