// modal.ts — what an open modal dialog does to the rest of the page and to the keyboard: while
// any dialog is open the page behind it is inert (no focus, no clicks, no Enter on its buttons),
// Tab and Shift+Tab cycle inside the dialog, and when the last dialog closes the focus goes back
// to the element that opened the first one (a dialog that replaces another keeps that opener).

const focusableSelector = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type=hidden])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'summary',
  '[tabindex]:not([tabindex="-1"])'
].join(',');

// The elements inside `root` that Tab reaches, in document order (hidden ones left out).
export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (el) => el.getClientRects().length > 0 && !el.closest('[inert]')
  );
}

// Where Tab (or Shift+Tab with `back`) goes among `count` focusable elements when the element at
// `index` has the focus (-1: the focus is on none of them): an index to focus, 'panel' when there
// is nothing to focus, or null when the browser's own move stays inside.
export function cycleTarget(count: number, index: number, back: boolean): number | 'panel' | null {
  if (count === 0) return 'panel';
  if (index < 0) return back ? count - 1 : 0;
  if (back && index === 0) return count - 1;
  if (!back && index === count - 1) return 0;
  return null;
}

// Focuses `el` for a Tab that the dialog handles itself. An engine may show a focus moved by a
// script as pointer focus when the dialog was opened with the mouse (WebKitGTK does, drawing no
// ring on the first Tab), so the element then carries `data-key-focus`, which draws the ring,
// until it loses the focus.
export function focusForKeyboard(el: HTMLElement): void {
  el.focus();
  if (document.activeElement !== el || el.matches(':focus-visible')) return;
  el.setAttribute('data-key-focus', '');
  el.addEventListener('blur', () => el.removeAttribute('data-key-focus'), { once: true });
}

let openDialogs = 0;
let opener: HTMLElement | null = null;
let inerted: Element[] = [];

// Called when a dialog's overlay is in the page: remembers the opener (unless another dialog
// holds the focus or it is already lost) and makes everything beside the overlay inert. A page
// may hold its own dialog deep inside itself, so the siblings of every element on the way up to
// the body are made inert too (the header and the rail beside the page among them), not only the
// overlay's own siblings. Tips (role tooltip) stay as they are: they take no input, and the text of
// a dialog's tip describes its control.
export function enterModal(overlay: HTMLElement): void {
  const active = document.activeElement as HTMLElement | null;
  if (openDialogs === 0 && active && active !== document.body && !active.closest('.d-ov')) opener = active;
  openDialogs += 1;
  for (let inside: Element = overlay; inside.parentElement && inside !== document.body; inside = inside.parentElement) {
    for (const el of inside.parentElement.children) {
      if (el === inside || el.classList.contains('d-ov') || el.hasAttribute('inert') || el.getAttribute('role') === 'tooltip') continue;
      el.setAttribute('inert', '');
      inerted.push(el);
    }
  }
}

// Called when a dialog goes away. Once the change that removed it has settled and no other
// dialog took its place, the page becomes usable again and the opener gets the focus back.
export function leaveModal(): void {
  openDialogs -= 1;
  queueMicrotask(() => {
    if (openDialogs > 0) return;
    for (const el of inerted) el.removeAttribute('inert');
    inerted = [];
    const back = opener;
    opener = null;
    if (back?.isConnected) back.focus();
  });
}
