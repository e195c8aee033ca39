import { describe, expect, it } from 'vitest';
import { imageAddress, initialsOf, initialsOfName, movedOrder, nextImageState, sortedPacks } from './images';
import { ImageRegistry } from './state/image_registry';

describe('image addresses and the cache key', () => {
  it('give no address while images are off or not ready, or without a valid id', () => {
    const on = { enabled: true, ready: true, key: 3 };
    expect(imageAddress(on, 'face', 123)).toBe('/ruzod/face/123?k=3');
    expect(imageAddress(on, 'logo', 9)).toBe('/ruzod/logo/9?k=3');
    expect(imageAddress({ ...on, enabled: false }, 'face', 123)).toBeNull();
    expect(imageAddress({ ...on, ready: false }, 'face', 123)).toBeNull();
    for (const id of [null, 0, -4, 1.5, '12']) expect(imageAddress(on, 'face', id)).toBeNull();
  });

  it('raise the key when an index becomes ready or images are switched, never in between', () => {
    let s = { enabled: false, ready: false, key: 0 };
    const keys: number[] = [];
    for (const status of [
      { enabled: true, ready: false },
      { enabled: true, ready: true },
      { enabled: true, ready: true },
      { enabled: false, ready: true },
      { enabled: true, ready: true }
    ]) {
      s = nextImageState(s, status);
      keys.push(s.key);
    }
    expect(keys).toEqual([0, 1, 1, 2, 3]);
  });

  it('ask for no face or logo that a ready index does not hold', () => {
    const pack = (faces: number, logos: number) => ({ name: 'p', faces, logos, skipped: 0 });
    const start = { enabled: false, ready: false, key: 0 };
    const none = nextImageState(start, { enabled: true, ready: true, packs: [] });
    expect([imageAddress(none, 'face', 5), imageAddress(none, 'logo', 5)]).toEqual([null, null]);
    const logosOnly = nextImageState(start, { enabled: true, ready: true, packs: [pack(0, 0), pack(0, 3)] });
    expect([imageAddress(logosOnly, 'face', 5), imageAddress(logosOnly, 'logo', 5)]).toEqual([null, '/ruzod/logo/5?k=1']);
    // While the index is being built nothing is known yet; once ready with faces they are asked for.
    const building = nextImageState(none, { enabled: true, ready: false, packs: [] });
    const ready = nextImageState(building, { enabled: true, ready: true, packs: [pack(2, 0)] });
    expect(imageAddress(ready, 'face', 5)).toBe('/ruzod/face/5?k=2');
  });

  it('make initials from names', () => {
    expect(initialsOf('lionel', 'messi')).toBe('LM');
    expect(initialsOf(null, 'pelé')).toBe('P');
    expect(initialsOfName('  ')).toBe('');
    expect(initialsOfName('kaká')).toBe('K');
    expect(initialsOfName('  çağlar  söyüncü ')).toBe('ÇS');
    expect(initialsOfName('a b c')).toBe('AC');
  });
});

describe('pack order', () => {
  const packs = [
    { name: 'logos', faces: 0, logos: 10, skipped: 0 },
    { name: 'cutout', faces: 5, logos: 0, skipped: 1 },
    { name: 'new', faces: 1, logos: 0, skipped: 0 }
  ];

  it('lists packs by the order, unlisted ones last, and moves one place', () => {
    const sorted = sortedPacks({ packs, order: ['cutout', 'logos'] });
    expect(sorted.map((p) => p.name)).toEqual(['cutout', 'logos', 'new']);
    expect(movedOrder(sorted, 2, -1)).toEqual(['cutout', 'new', 'logos']);
    expect(movedOrder(sorted, 0, -1)).toBeNull();
    expect(movedOrder(sorted, 2, 1)).toBeNull();
  });
});

describe('image registry', () => {
  it('remembers valid ids by row address and by identity, and only grows', () => {
    const r = new ImageRegistry();
    r.remember([
      { addr: '0x10', uid: 5, club_uid: 0, first_name: 'A', last_name: 'B', birth: '2000-01-01' },
      { addr: '0x20', uid: null, club_uid: 7, first_name: 'C', last_name: 'D', birth: '2001-01-01' },
      { addr: '0x30', uid: 0, club_uid: null }
    ]);
    expect(r.uidOfAddr('0x10')).toBe(5);
    expect(r.clubOfAddr('0x10')).toBeNull();
    expect(r.clubOfAddr('0x20')).toBe(7);
    expect(r.uidOfAddr('0x30')).toBeNull();
    expect(r.uidOfIdentity('A', 'B', '2000-01-01')).toBe(5);
    expect(r.uidOfIdentity('C', 'D', '2001-01-01')).toBeNull();
    r.remember([]);
    expect(r.uidOfAddr('0x10')).toBe(5);
  });
});
