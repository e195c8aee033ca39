// header_fit.ts — which header actions stay in the bar and which move into its overflow menu.
// The header measures every action at its natural width (with the gap after it) and the room the
// bar leaves for them; the rule below keeps all when they fit, and otherwise sets the menu
// button's width aside and moves actions into the menu in drop order until the rest fits.

export type HeaderAction = 'journal' | 'filters' | 'transfer' | 'bulk' | 'theme' | 'images' | 'version' | 'density';

// First to leave the bar first: the display switches, then the version and the images button,
// then the page buttons from the right. Connect, the player count and the language switch stay.
export const dropOrder: readonly HeaderAction[] = [
  'density',
  'theme',
  'version',
  'images',
  'bulk',
  'transfer',
  'filters',
  'journal'
];

export interface MeasuredAction {
  id: HeaderAction;
  width: number; // natural width plus the gap that follows it
}

// The actions that stay in the bar, given their widths, the room for them and the width the
// menu button takes (with its gap) once anything moves into the menu.
export function fitActions(actions: readonly MeasuredAction[], room: number, menuWidth: number): Set<HeaderAction> {
  const shown = new Set(actions.map((a) => a.id));
  let used = actions.reduce((sum, a) => sum + a.width, 0);
  if (used <= room) return shown;
  const budget = room - menuWidth;
  for (const id of dropOrder) {
    if (used <= budget) break;
    const action = actions.find((a) => a.id === id);
    if (!action) continue;
    shown.delete(id);
    used -= action.width;
  }
  return shown;
}

// Whether two sets of shown actions differ (the header re-renders only when they do).
export function sameActions(a: ReadonlySet<HeaderAction>, b: ReadonlySet<HeaderAction>): boolean {
  return a.size === b.size && [...a].every((id) => b.has(id));
}
