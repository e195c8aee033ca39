import { afterEach, describe, expect, it, vi } from 'vitest';
import { Settings } from './settings.svelte';

afterEach(() => vi.unstubAllGlobals());

function storage(values: Record<string, string>, failing = false) {
  const map = new Map(Object.entries(values));
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => {
      if (failing) throw new Error('denied');
      return map.get(k) ?? null;
    },
    setItem: (k: string, v: string) => {
      if (failing) throw new Error('denied');
      map.set(k, v);
    }
  });
  return map;
}

describe('display settings', () => {
  it('ignore unknown stored values', () => {
    storage({ lang: 'de', theme: 'dark', density: 'wide' });
    const s = new Settings();
    s.load();
    expect([s.lang, s.theme, s.density, s.rowHeight]).toEqual(['en', 'gece', 'comfortable', 32]);
  });

  it('read and keep the user’s choices', () => {
    const map = storage({ lang: 'tr', theme: 'tahta', density: 'compact' });
    const s = new Settings();
    s.load();
    expect([s.lang, s.theme, s.density, s.rowHeight]).toEqual(['tr', 'tahta', 'compact', 26]);
    s.setTheme('gece');
    s.setLang('en');
    s.setDensity('comfortable');
    expect(Object.fromEntries(map)).toEqual({ lang: 'en', theme: 'gece', density: 'comfortable' });
  });

  it('keep working when storage refuses', () => {
    storage({}, true);
    const s = new Settings();
    s.load();
    s.setTheme('tahta');
    expect(s.theme).toBe('tahta');
  });
});
