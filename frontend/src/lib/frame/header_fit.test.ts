import { describe, expect, it } from 'vitest';
import { fitActions, type MeasuredAction } from './header_fit';

const actions: MeasuredAction[] = [
  { id: 'journal', width: 60 },
  { id: 'filters', width: 100 },
  { id: 'transfer', width: 190 },
  { id: 'bulk', width: 110 },
  { id: 'theme', width: 90 },
  { id: 'images', width: 70 },
  { id: 'version', width: 60 },
  { id: 'density', width: 120 }
];
const total = actions.reduce((s, a) => s + a.width, 0); // 800

describe('header actions that fit the bar', () => {
  it.each([
    ['all fit exactly, no menu', total, ['journal', 'filters', 'transfer', 'bulk', 'theme', 'images', 'version', 'density']],
    // One pixel short: the menu button's 40 pixels must fit too, so density (120) is enough.
    ['one pixel short', total - 1, ['journal', 'filters', 'transfer', 'bulk', 'theme', 'images', 'version']],
    // 800 - 120 - 90 = 590 > 570 - 40; dropping the version (60) gives 530.
    ['the switches and the version go', 570, ['journal', 'filters', 'transfer', 'bulk', 'images']],
    ['only the journal stays', 100, ['journal']],
    ['nothing fits', 30, []]
  ])('%s', (_, room, shown) => {
    expect([...fitActions(actions, room, 40)].sort()).toEqual([...shown].sort());
  });

  it('drops only actions that are present (not ready: the journal alone)', () => {
    const few = actions.filter((a) => !['filters', 'transfer', 'bulk'].includes(a.id));
    expect([...fitActions(few, 300, 40)].sort()).toEqual(['images', 'journal', 'version']);
  });
});
