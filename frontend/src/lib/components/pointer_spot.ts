// pointer_spot.ts — the pointer's last known place in the window, kept from the document's own
// pointer events. The desktop window (WebKitGTK) sends no pointer event when the layout moves a
// control under a pointer at rest; what lies under the pointer then is asked at this place.
let spot: { x: number; y: number } | null = null;
let watching = false;

// Starts following the pointer; called by each user, once is enough.
export function followPointer(): void {
  if (watching) return;
  watching = true;
  const at = (e: PointerEvent) => {
    spot = { x: e.clientX, y: e.clientY };
  };
  const options = { capture: true, passive: true };
  document.addEventListener('pointermove', at, options);
  document.addEventListener('pointerover', at, options);
  document.addEventListener('pointerdown', at, options);
  // Out to nothing: the pointer left the window.
  document.addEventListener('pointerout', (e) => {
    if (e.relatedTarget === null) spot = null;
  }, options);
}

// The element under the pointer when that lies inside `node`'s box; else null (and null while
// the pointer's place is not known).
export function pointerWithin(node: Element): Element | null {
  if (!spot) return null;
  const r = node.getBoundingClientRect();
  if (spot.x < r.left || spot.x >= r.right || spot.y < r.top || spot.y >= r.bottom) return null;
  return document.elementFromPoint(spot.x, spot.y);
}
