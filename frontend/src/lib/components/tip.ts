// tip.ts — the interface's own tooltip, in place of the toolkit's (`title` attributes and SVG
// `<title>`s): the desktop window draws those over the next control, where they take its first
// click, and leaves them on the screen after their element is gone. This tip is drawn beside its
// control on a layer of its own, never takes the pointer, hides on a press and goes with its
// control. One action for every place: `use:tip={text}` on a control, or on a wrapper around a
// control that may be disabled (a disabled control takes neither the pointer nor the focus, so
// the wrapper's hover shows its tip). The grid's row code, which builds its cells itself, calls
// the same function and keeps what it returns.
//
// When the text says something other than the control's accessible name, the control is linked
// to it with `aria-describedby` (the tip's element exists, hidden, for as long as the link does).
import { followPointer, pointerWithin } from './pointer_spot';
import { describes, placeTip, tipAtRest, tipStep, type TipEvent, type TipSide } from './tip_rules';

export type TipParam = string | null | undefined | { text: string | null | undefined; side?: TipSide };

export interface TipHandle {
  update(param: TipParam): void;
  destroy(): void;
}

// How long the pointer rests on a control before its tip shows, as the toolkit's tooltips do.
export const tipRestMs = 400;

// The event a tip sends on the window when it shows, so that any other tip hides.
const showEvent = 'tallowick-tip';

const controlSelector = 'button, input, select, textarea, a[href], [tabindex]';

// The control a tip tells about: the tipped element itself, or the one control inside a wrapper
// (an element holding several, such as a group of buttons, is told about itself).
function controlOf(node: Element): Element {
  if (node.matches(controlSelector)) return node;
  const inside = node.querySelectorAll(controlSelector);
  return inside.length === 1 ? inside[0] : node;
}

// The accessible name of a control, as far as this interface gives names: its label, else its text.
function nameOf(control: Element): string {
  return control.getAttribute('aria-label') ?? control.textContent ?? '';
}

// Whether a control shows on the screen: not behind an open dialog (which makes the page inert),
// and the middle of its part inside the window is the control itself, not what covers it there
// or what shows where a scrolling area has clipped it away. The pointer may rest on a control
// that a dialog then covers: no pointer event tells it, so this is asked every frame.
function inSight(node: Element, r: DOMRect): boolean {
  if (node.closest('[inert]')) return false;
  const left = Math.max(r.left, 0);
  const right = Math.min(r.right, innerWidth);
  const top = Math.max(r.top, 0);
  const bottom = Math.min(r.bottom, innerHeight);
  if (left >= right || top >= bottom) return false;
  const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
  return hit !== null && node.contains(hit);
}

function param(p: TipParam): { text: string; side: TipSide } {
  if (p === null || p === undefined || typeof p === 'string') return { text: p ?? '', side: 'below' };
  return { text: p.text ?? '', side: p.side ?? 'below' };
}

export function tip(node: Element, initial: TipParam): TipHandle {
  let { text, side } = param(initial);
  let state = tipAtRest;
  let el: HTMLElement | null = null; // the tip's element, made when first needed
  let linked: Element | null = null; // the control linked to it as described
  let restTimer: ReturnType<typeof setTimeout> | undefined;
  let drawn = false; // the tip shows
  let frame = 0;
  let drawnAt = '';
  let judging = 0; // the frame that asks whether the pointer rests on the control
  let watching = false; // the pointer's moves in the document are followed
  let hoverSeen = false; // the page has held the control hovered since the pointer came onto it
  const id = `tip-${Math.random().toString(36).slice(2, 10)}`;

  function element(): HTMLElement {
    if (!el) {
      el = document.createElement('div');
      el.className = 'tip';
      el.id = id;
      el.setAttribute('role', 'tooltip');
      el.hidden = true;
      document.body.append(el);
    }
    if (el.textContent !== text) el.textContent = text;
    return el;
  }

  // The control's link to the text: set while the text says more than its name.
  function link() {
    const control = controlOf(node);
    const want = text !== '' && describes(text, nameOf(control)) ? control : null;
    if (linked && linked !== want) {
      const rest = (linked.getAttribute('aria-describedby') ?? '').split(/\s+/).filter((t) => t && t !== id);
      if (rest.length) linked.setAttribute('aria-describedby', rest.join(' '));
      else linked.removeAttribute('aria-describedby');
      linked = null;
    }
    if (want && linked !== want) {
      element();
      const ids = (want.getAttribute('aria-describedby') ?? '').split(/\s+/).filter((t) => t && t !== id);
      want.setAttribute('aria-describedby', [...ids, id].join(' '));
      linked = want;
    }
    if (!want && el && !drawn) {
      el.remove();
      el = null;
    }
  }

  function mark() {
    if (text) node.setAttribute('data-tip', text);
    else node.removeAttribute('data-tip');
  }

  // Puts the tip beside its control, every frame while it shows (the control may move with a
  // scroll); a control that went away or out of sight takes its tip with it. A control that the
  // page has held hovered and no longer does has lost the pointer, event or not: the desktop
  // window sends none when the pointer leaves the window from a control it sent no pointerover.
  function follow() {
    frame = 0;
    if (!drawn || !el) return;
    const r = node.getBoundingClientRect();
    if (!node.isConnected || (r.width === 0 && r.height === 0) || !inSight(node, r)) return send('gone');
    if (state.hovered) {
      if (node.matches(':hover')) hoverSeen = true;
      else if (hoverSeen) return send('leave');
    }
    const key = `${r.left},${r.top},${r.right},${r.bottom},${innerWidth},${innerHeight},${el.textContent}`;
    if (key !== drawnAt) {
      drawnAt = key;
      const at = placeTip(r, { width: el.offsetWidth, height: el.offsetHeight }, { width: innerWidth, height: innerHeight }, side);
      el.style.left = `${Math.round(at.left)}px`;
      el.style.top = `${Math.round(at.top)}px`;
    }
    frame = requestAnimationFrame(follow);
  }

  function onOther(e: Event) {
    if ((e as CustomEvent).detail !== id) send('other');
  }

  function onKey(e: KeyboardEvent) {
    if (e.key === 'Escape') send('escape');
  }

  function send(event: TipEvent) {
    state = tipStep(state, event);
    watchPointer(state.hovered);
    if (event === 'enter' && !state.quiet) {
      clearTimeout(restTimer);
      restTimer = setTimeout(() => send('rest'), tipRestMs);
    }
    if (event === 'leave' || event === 'press' || event === 'gone') clearTimeout(restTimer);
    draw();
  }

  // Shows the tip while the rules say so and it has a text, and hides it otherwise. The rules
  // follow the pointer and the focus whether or not there is a text, so that a text that comes
  // while the pointer rests on the control shows at once, as it would have after that rest.
  function draw() {
    const want = state.shown && text !== '';
    if (want && !drawn) {
      drawn = true;
      const tipEl = element();
      drawnAt = '';
      tipEl.hidden = false;
      dispatchEvent(new CustomEvent(showEvent, { detail: id }));
      addEventListener(showEvent, onOther);
      addEventListener('keydown', onKey, true);
      if (!frame) follow();
    } else if (!want && drawn) {
      drawn = false;
      removeEventListener(showEvent, onOther);
      removeEventListener('keydown', onKey, true);
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      if (el) el.hidden = true;
      if (el && !linked) {
        el.remove();
        el = null;
      }
    }
  }

  // The element under the pointer belongs to this tip unless a tipped element inside it has one
  // of its own (the position map's dots inside the map); so too while this tip has no text.
  const ownsTarget = (target: EventTarget | null) => {
    if (!(target instanceof Element)) return false;
    const owner = target.closest('[data-tip]');
    return owner === null || owner === node || !node.contains(owner);
  };

  // A text that comes while the pointer rests where the layout has put the control: the desktop
  // window sends no pointer event for that, so the pointer's last place is asked, once the frame
  // is laid out, and a pointer found on the control counts as come onto it.
  function judgeLater() {
    if (text === '' || state.hovered || judging) return;
    judging = requestAnimationFrame(() => {
      judging = 0;
      if (text === '' || state.hovered || !node.isConnected) return;
      const under = pointerWithin(node);
      if (under && node.contains(under) && ownsTarget(under)) send('enter');
    });
  }

  // While the pointer is on the control, its moves anywhere in the document are asked whether it
  // is still there, and its leaving the window counts as leaving the control: a pointer that
  // came onto the control without a pointerover (judgeLater) leaves it, in the desktop window,
  // without a pointerout.
  const onMove = (e: Event) => {
    const off = e.type === 'pointerout'
      ? (e as PointerEvent).relatedTarget === null
      : !(e.target instanceof Node && node.contains(e.target) && ownsTarget(e.target));
    if (off) send('leave');
  };
  const moveEvents = ['pointermove', 'pointerover', 'pointerout'];
  function watchPointer(on: boolean) {
    if (on === watching) return;
    watching = on;
    hoverSeen = false;
    for (const type of moveEvents) {
      if (on) document.addEventListener(type, onMove, { capture: true, passive: true });
      else document.removeEventListener(type, onMove, { capture: true });
    }
  }

  const listeners: [string, (e: Event) => void][] = [
    ['pointerover', (e) => {
      if (!ownsTarget(e.target)) send('leave');
      else if (!state.hovered) send('enter');
    }],
    ['pointerout', (e) => {
      const to = (e as PointerEvent).relatedTarget;
      if (!(to instanceof Node) || !node.contains(to)) send('leave');
    }],
    ['pointerdown', () => send('press')],
    ['focusin', (e) => {
      if (e.target instanceof Element && e.target.matches(':focus-visible') && controlOf(node) === e.target) send('focus');
    }],
    ['focusout', (e) => {
      const to = (e as FocusEvent).relatedTarget;
      if (!(to instanceof Node) || !node.contains(to)) send('blur');
    }]
  ];
  for (const [type, fn] of listeners) node.addEventListener(type, fn);
  followPointer();
  mark();
  link();
  judgeLater();

  return {
    update(next: TipParam) {
      const p = param(next);
      if (p.text === text && p.side === side) return;
      ({ text, side } = p);
      mark();
      if (el) element();
      link();
      draw();
      judgeLater();
    },
    destroy() {
      clearTimeout(restTimer);
      cancelAnimationFrame(judging);
      for (const [type, fn] of listeners) node.removeEventListener(type, fn);
      watchPointer(false);
      text = '';
      draw();
      link();
      node.removeAttribute('data-tip');
      el?.remove();
      el = null;
    }
  };
}
