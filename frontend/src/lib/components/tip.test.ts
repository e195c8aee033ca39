// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tip, tipRestMs, type TipHandle } from './tip';

// A label whose tip text comes and goes while the pointer is where it is: a chip label that
// became cut, or stopped being cut, under a pointer at rest, whether or not the label was told
// of the pointer (the desktop window tells nothing when the layout moves the label under it).
describe('a tip whose text changes under the pointer', () => {
  let label: HTMLElement;
  let handle: TipHandle;
  let hovering: boolean;

  beforeEach(() => {
    vi.useFakeTimers();
    label = document.createElement('span');
    label.textContent = 'Natural: Striker (centre)';
    document.body.append(label);
    // The page lays nothing out here: the label lies in the window, nothing covers it, and
    // around it lies the page.
    label.getBoundingClientRect = () => new DOMRect(10, 10, 120, 20);
    document.elementFromPoint = (x, y) => (x >= 10 && x < 130 && y >= 10 && y < 30 ? label : document.body);
    // The page's hover state, which happy-dom does not keep: set by the cases that need it.
    hovering = false;
    const matches = label.matches.bind(label);
    label.matches = (selector: string) => (selector === ':hover' ? hovering : matches(selector));
    handle = tip(label, null);
    away();
  });

  afterEach(() => {
    handle.destroy();
    label.remove();
    vi.useRealTimers();
  });

  const shownTip = () => [...document.querySelectorAll<HTMLElement>('[role=tooltip]')].find((t) => !t.hidden)?.textContent ?? null;
  const over = () => label.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
  const out = () => label.dispatchEvent(new PointerEvent('pointerout', { bubbles: true }));
  const text = (t: string | null) => () => handle.update(t);
  // The pointer moved to a place of the window, over whatever lies there (no pointerover or
  // pointerout on the label), or out of the window.
  const moveTo = (x: number, y: number) => () =>
    document.elementFromPoint(x, y)!.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: y }));
  const away = () => document.dispatchEvent(new PointerEvent('pointerout', { relatedTarget: null }));
  const wait = (ms: number) => () => vi.advanceTimersByTime(ms);
  // The page takes the pointer's place on the label into its hover state, or out of it, and says
  // nothing (the desktop window, the pointer gone out of it from a label it sent no pointerover).
  const hovered = (on: boolean) => () => {
    hovering = on;
    vi.advanceTimersByTime(50);
  };
  const cameUnderRestingPointer = [moveTo(40, 20), wait(tipRestMs), text('Natural: Striker'), wait(tipRestMs + 50)];

  it.each([
    ['appearing before the rest ends', [over, wait(tipRestMs / 2), text('Natural: Striker'), wait(tipRestMs / 2)], 'Natural: Striker'],
    ['not before the rest ends', [over, text('Natural: Striker'), wait(tipRestMs - 1)], null],
    ['appearing after the pointer rested', [over, wait(tipRestMs * 3), text('Natural: Striker')], 'Natural: Striker'],
    ['gone and back under the resting pointer', [text('A'), over, wait(tipRestMs), text(null), text('B')], 'B'],
    ['appearing after the pointer left', [over, wait(tipRestMs), out, text('Natural: Striker'), wait(tipRestMs)], null],
    ['taken away', [text('A'), over, wait(tipRestMs), text(null)], null],
    ['appearing where the pointer came to rest, the label moved under it', [moveTo(40, 20), wait(tipRestMs), text('Natural: Striker'), wait(tipRestMs + 50)], 'Natural: Striker'],
    ['not before the rest ends there either', [moveTo(40, 20), text('Natural: Striker'), wait(tipRestMs - 50)], null],
    ['appearing with the pointer at rest beside the label', [moveTo(200, 20), text('Natural: Striker'), wait(tipRestMs + 50)], null],
    ['appearing after the pointer left the window', [moveTo(40, 20), away, text('Natural: Striker'), wait(tipRestMs + 50)], null],
    ['staying while the pointer moves along the label it came under', [...cameUnderRestingPointer, moveTo(100, 25)], 'Natural: Striker'],
    ['going when the pointer moves off the label it came under', [...cameUnderRestingPointer, moveTo(100, 25), moveTo(100, 275)], null],
    ['going when the pointer leaves the window from the label it came under', [...cameUnderRestingPointer, away], null],
    ['staying while the page holds the label hovered', [...cameUnderRestingPointer, hovered(true)], 'Natural: Striker'],
    ['going when the page no longer holds the label hovered, with no event', [...cameUnderRestingPointer, hovered(true), hovered(false)], null]
  ] as [string, (() => void)[], string | null][])('%s', (_, steps, shown) => {
    for (const step of steps) step();
    expect(shownTip()).toBe(shown);
  });
});
