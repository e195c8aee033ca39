import { describe, expect, it } from 'vitest';
import { describes, placeTip, tipAtRest, tipStep, type TipEvent } from './tip_rules';

const run = (events: TipEvent[]) => events.reduce(tipStep, tipAtRest).shown;

describe('when a tip shows', () => {
  it.each([
    ['the pointer only passing over', ['enter'], false],
    ['the pointer resting', ['enter', 'rest'], true],
    ['a rest after the pointer left', ['enter', 'leave', 'rest'], false],
    ['leaving', ['enter', 'rest', 'leave'], false],
    ['a press', ['enter', 'rest', 'press'], false],
    ['another rest after a press, the pointer still on it', ['enter', 'rest', 'press', 'rest'], false],
    ['a new rest after the pointer left and came back', ['enter', 'rest', 'press', 'leave', 'enter', 'rest'], true],
    ['Escape', ['enter', 'rest', 'escape', 'rest'], false],
    ["the keyboard's focus", ['focus'], true],
    ['the focus leaving', ['focus', 'blur'], false],
    ['the pointer leaving a focused control', ['focus', 'enter', 'leave'], true],
    ['the focus leaving a control the pointer rests on', ['enter', 'rest', 'focus', 'blur'], true],
    ['a press on a focused control', ['focus', 'press'], false],
    ['another tip showing', ['enter', 'rest', 'other'], false],
    ['the control going away', ['focus', 'enter', 'rest', 'gone'], false],
    ['a rest after the control went away', ['enter', 'gone', 'rest'], false]
  ] as [string, TipEvent[], boolean][])('%s', (_, events, shown) => {
    expect(run(events)).toBe(shown);
  });
});

describe('where a tip is drawn', () => {
  const view = { width: 1024, height: 640 };
  const size = { width: 100, height: 24 };

  it('lies under its control, centred, and above it at the bottom of the window', () => {
    expect(placeTip({ left: 200, top: 100, right: 220, bottom: 120 }, size, view, 'below')).toEqual({ left: 160, top: 126 });
    expect(placeTip({ left: 200, top: 600, right: 220, bottom: 620 }, size, view, 'below')).toEqual({ left: 160, top: 570 });
  });

  it('stays inside the window at its sides', () => {
    expect(placeTip({ left: 0, top: 100, right: 20, bottom: 120 }, size, view, 'below').left).toBe(4);
    expect(placeTip({ left: 1004, top: 100, right: 1024, bottom: 120 }, size, view, 'below').left).toBe(920);
  });

  it('lies to the right of a rail entry, or to its left when the window has no room', () => {
    expect(placeTip({ left: 0, top: 100, right: 60, bottom: 140 }, size, view, 'right')).toEqual({ left: 72, top: 108 });
    expect(placeTip({ left: 960, top: 100, right: 1020, bottom: 140 }, size, view, 'right')).toEqual({ left: 848, top: 108 });
  });
});

describe('a tip as the description of its control', () => {
  it.each([
    ['Close', 'Close', false],
    ['close ', 'Close', false],
    ['Writes disabled: game version or memory layout not verified', 'Confirm and write', true],
    ['written', '✓', true],
    ['', 'Close', false]
  ])('%j beside the name %j: %s', (tip, name, linked) => {
    expect(describes(tip, name)).toBe(linked);
  });
});
