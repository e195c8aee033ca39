// wheel_scroll.ts — a wheel turn over a focused number input scrolls what lies under the pointer
// and never changes the value. Chromium steps a focused number input on the wheel (and swallows
// the scroll), so a value typed into a grid cell or a panel field could be stepped away before it
// is entered; WebKitGTK scrolls. The inputs stay number inputs and the arrow keys still step them.
// Attached to the element that holds such inputs (`{@attach scrollOnWheel}`).

const lineHeight = 40;

// The nearest element from `el` upward that can scroll in the direction asked, else the page's.
function scroller(el: Element | null, dx: number, dy: number): Element {
  for (let at = el; at; at = at.parentElement) {
    const style = getComputedStyle(at);
    const y = dy !== 0 && /(auto|scroll)/.test(style.overflowY) && at.scrollHeight > at.clientHeight;
    const x = dx !== 0 && /(auto|scroll)/.test(style.overflowX) && at.scrollWidth > at.clientWidth;
    if (x || y) return at;
  }
  return document.scrollingElement ?? document.documentElement;
}

// The wheel's turn in pixels (its delta may come in lines or pages).
export function wheelPixels(delta: number, mode: number, page: number): number {
  return mode === 1 ? delta * lineHeight : mode === 2 ? delta * page : delta;
}

// Scrolls instead of stepping a focused number input under the pointer.
function onWheel(e: WheelEvent) {
  const t = e.currentTarget;
  if (e.ctrlKey || !(t instanceof HTMLInputElement) || t !== document.activeElement) return;
  e.preventDefault();
  // Shift turns a vertical wheel sideways where the browser has not done so itself.
  const sideways = e.shiftKey && e.deltaX === 0;
  const [rawX, rawY] = sideways ? [e.deltaY, 0] : [e.deltaX, e.deltaY];
  const target = scroller(t.parentElement, rawX, rawY);
  target.scrollBy({
    left: wheelPixels(rawX, e.deltaMode, target.clientWidth),
    top: wheelPixels(rawY, e.deltaMode, target.clientHeight)
  });
}

// The wheel is watched on the focused number input alone, and only while it has the focus: a
// wheel listener that may cancel makes the browser wait for the page before it scrolls, which is
// kept off the rest of the element (the grid scrolls on the compositor).
export function scrollOnWheel(node: HTMLElement): () => void {
  const isNumber = (t: EventTarget | null): t is HTMLInputElement => t instanceof HTMLInputElement && t.type === 'number';
  const focusIn = (e: FocusEvent) => {
    if (isNumber(e.target)) e.target.addEventListener('wheel', onWheel, { passive: false });
  };
  const focusOut = (e: FocusEvent) => {
    if (isNumber(e.target)) e.target.removeEventListener('wheel', onWheel);
  };
  node.addEventListener('focusin', focusIn);
  node.addEventListener('focusout', focusOut);
  return () => {
    node.removeEventListener('focusin', focusIn);
    node.removeEventListener('focusout', focusOut);
    node.querySelectorAll('input').forEach((input) => input.removeEventListener('wheel', onWheel));
  };
}
