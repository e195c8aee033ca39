// tip_rules.ts — when the interface's own tip of a control shows, and where. No page access here:
// the tip action (tip.ts) feeds these rules what happens to its control and draws what they say.

// What happens to a tipped control: the pointer comes onto it (`enter`) or leaves it, stays on it
// for the rest time (`rest`), presses it, the keyboard's focus comes to it (`focus`, only a focus
// that the page shows as the keyboard's) or leaves it (`blur`), Escape is pressed, another tip
// shows (`other`), or the control went away or out of sight (`gone`).
export type TipEvent = 'enter' | 'rest' | 'leave' | 'press' | 'focus' | 'blur' | 'escape' | 'other' | 'gone';

export interface TipState {
  shown: boolean;
  hovered: boolean; // the pointer is on the control
  focused: boolean; // the control has the keyboard's focus
  quiet: boolean; // a press or Escape hid the tip: it stays hidden until the pointer leaves
}

export const tipAtRest: TipState = { shown: false, hovered: false, quiet: false, focused: false };

// The state after `event`. As with the toolkit's own tooltips, the pointer shows the tip only
// after a rest on the control, a press hides it until the pointer has left, and the tip never
// outlives its control.
export function tipStep(s: TipState, event: TipEvent): TipState {
  switch (event) {
    case 'enter':
      return { ...s, hovered: true };
    case 'rest':
      return s.hovered && !s.quiet ? { ...s, shown: true } : s;
    case 'leave':
      return { ...s, hovered: false, quiet: false, shown: s.shown && s.focused && !s.quiet };
    case 'press':
    case 'escape':
      return { ...s, shown: false, quiet: true };
    case 'focus':
      return { ...s, focused: true, shown: true, quiet: false };
    case 'blur':
      return { ...s, focused: false, shown: s.shown && s.hovered && !s.quiet };
    case 'other':
      return { ...s, shown: false };
    case 'gone':
      return { ...tipAtRest };
  }
}

export type TipSide = 'below' | 'right';

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The gap between a control and its tip, and the least room kept to the window's edges.
const gap = { below: 6, right: 12 };
const margin = 4;

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)));

// Where a tip of `size` goes beside a control at `anchor` in a window of `view`: under the
// control and centred on it (above it when the window has no room below), or to its right and
// centred on its height (to its left when there is no room on the right); always inside the window.
export function placeTip(
  anchor: Box,
  size: { width: number; height: number },
  view: { width: number; height: number },
  side: TipSide
): { left: number; top: number } {
  let left: number;
  let top: number;
  if (side === 'right') {
    left = anchor.right + gap.right;
    if (left + size.width > view.width - margin) left = anchor.left - gap.right - size.width;
    top = (anchor.top + anchor.bottom - size.height) / 2;
  } else {
    top = anchor.bottom + gap.below;
    if (top + size.height > view.height - margin) top = anchor.top - gap.below - size.height;
    left = (anchor.left + anchor.right - size.width) / 2;
  }
  return {
    left: clamp(left, margin, view.width - margin - size.width),
    top: clamp(top, margin, view.height - margin - size.height)
  };
}

// Whether a tip must be linked to its control as a description: only when it says something
// other than the control's accessible name (compared without case and surrounding blanks).
export function describes(tip: string, name: string): boolean {
  const norm = (t: string) => t.trim().replace(/\s+/g, ' ').toLowerCase();
  return norm(tip) !== '' && norm(tip) !== norm(name);
}
