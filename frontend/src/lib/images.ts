// images.ts — the image display rules: the address of a face or logo (same-origin
// "/ruzod/<kind>/<id>?k=<key>", so one policy covers the window and the browser), the cache key
// that changes only when a new index became ready or images were switched, initials, and the
// order of the image packs in the images dialog.

export type ImageKind = 'face' | 'logo';

export interface ImageState {
  enabled: boolean;
  ready: boolean;
  key: number;
  // Whether the ready index holds any face / logo; false only when a status said it holds none,
  // so that no address is asked for that could only answer 404 (a grid window asks for dozens).
  faces?: boolean;
  logos?: boolean;
}

export interface GraphicsPack {
  name: string;
  faces: number;
  logos: number;
  skipped: number;
}

export interface GraphicsStatus {
  enabled: boolean;
  dir: string | null;
  detected: string | null;
  ready: boolean;
  packs: GraphicsPack[];
  order: string[];
}

// A game id is a whole number above 0.
export function isImageId(id: unknown): id is number {
  return typeof id === 'number' && Number.isInteger(id) && id > 0;
}

export function imageAddress(state: ImageState, kind: ImageKind, id: unknown): string | null {
  if (!state.enabled || !state.ready || !isImageId(id)) return null;
  if ((kind === 'face' ? state.faces : state.logos) === false) return null;
  return `/ruzod/${kind}/${id}?k=${state.key}`;
}

// The next image state for a received status: the key rises when the status is ready and the
// previous state was not ready or `enabled` changed.
// Without the packs (an older status form) whether faces and logos exist stays unknown.
export function nextImageState(
  prev: ImageState,
  status: Pick<GraphicsStatus, 'enabled' | 'ready'> & { packs?: readonly GraphicsPack[] }
): ImageState {
  const bump = status.ready && (!prev.ready || prev.enabled !== status.enabled);
  const next: ImageState = { enabled: status.enabled, ready: status.ready, key: prev.key + (bump ? 1 : 0) };
  if (status.ready && Array.isArray(status.packs)) {
    next.faces = status.packs.some((p) => p.faces > 0);
    next.logos = status.packs.some((p) => p.logos > 0);
  }
  return next;
}

// Initials from a first and a last name: the first character of each, upper-cased.
export function initialsOf(first: string | null | undefined, last: string | null | undefined): string {
  return ((first ?? '').charAt(0) + (last ?? '').charAt(0)).toUpperCase();
}

// Initials from a display name: the first characters of its first and last word.
export function initialsOfName(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return '';
  if (words.length === 1) return words[0].charAt(0).toUpperCase();
  return (words[0].charAt(0) + words[words.length - 1].charAt(0)).toUpperCase();
}

// The packs in the status's order; names missing from it come last, in the status's order.
export function sortedPacks(status: Pick<GraphicsStatus, 'packs' | 'order'>): GraphicsPack[] {
  const rank = (name: string) => {
    const i = status.order.indexOf(name);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  return status.packs
    .map((p, i) => ({ p, i }))
    .sort((a, b) => rank(a.p.name) - rank(b.p.name) || a.i - b.i)
    .map(({ p }) => p);
}

// The pack names after moving `index` one place (dir -1 up, +1 down); null when it cannot move.
export function movedOrder(packs: GraphicsPack[], index: number, dir: -1 | 1): string[] | null {
  const other = index + dir;
  if (index < 0 || index >= packs.length || other < 0 || other >= packs.length) return null;
  const names = packs.map((p) => p.name);
  [names[index], names[other]] = [names[other], names[index]];
  return names;
}
