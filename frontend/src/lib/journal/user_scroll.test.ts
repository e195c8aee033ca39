import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UserScroll } from './user_scroll';

describe('a scroll of the user under way', () => {
  // Animation frames run by hand.
  let callbacks: FrameRequestCallback[] = [];
  const frame = () => {
    const run = callbacks;
    callbacks = [];
    for (const cb of run) cb(0);
  };
  beforeEach(() => {
    callbacks = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => callbacks.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => (callbacks[id - 1] = () => {}));
  });
  afterEach(() => vi.unstubAllGlobals());

  // Steps: a number is a scroll event at that offset, 'frame' an animation frame, 'set N' the
  // list's own offset; after each, whether a scroll is under way.
  const cases: [string, (number | string)[], boolean[]][] = [
    ['lasts until a frame went by without a scroll event', [500, 'frame', 480, 'frame', 'frame', 'frame'], [true, true, true, true, false, false]],
    ["is not the list's own offset", ['set 200', 200, 'frame'], [false, false, false]],
    ['ends when the list sets its offset (the web view ends it)', [500, 'set 300', 300, 'frame'], [true, false, false, false]],
    ['counts a scroll after the own one', ['set 300', 300, 290], [false, false, true]]
  ];
  it.each(cases)('%s', (_, steps, want) => {
    const watch = new UserScroll();
    const el = { scrollTop: 0 } as HTMLElement;
    const seen = steps.map((step) => {
      if (step === 'frame') frame();
      else if (typeof step === 'string') watch.set(el, Number(step.slice(4)));
      else watch.seen(step);
      return watch.underWay;
    });
    expect(seen).toEqual(want);
  });
});
