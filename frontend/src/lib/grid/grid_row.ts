// grid_row.ts — draws one player into a row element of the virtual grid: one element per cell
// (the name cell holds the avatar, the name and the staged mark), built once per column set and
// then refilled in place, writing to the page only what differs. A row element is reused for
// other players as the grid scrolls, so everything shown comes from the row handed in. Game
// texts are set as text, never as markup. A cell's tooltip is the interface's own tip, kept with
// the row until the cell is built anew or the row goes.
import { tip, type TipHandle } from '$lib/components/tip';
import type { PlayerRow } from '$lib/state/players.svelte';

export interface GridColumn {
  key: string;
  info: boolean; // an info column (text); else an attribute column
  right: boolean; // right-aligned
  strong: boolean; // bold (CA)
  width: number; // the column's width in pixels
}

// The widths of the fixed columns after the name: age and birth date.
export const ageWidth = 44;
export const birthWidth = 92;

// What the grid shows for a row, asked of the page (which reads its state while answering, so a
// change of that state draws the row again).
export interface RowLook {
  columns: readonly GridColumn[];
  initials(row: PlayerRow): string;
  face(row: PlayerRow): string | null; // picture address, or null for the initials
  staged(row: PlayerRow): number; // staged entries of the player
  stagedTip: string;
  age(row: PlayerRow): string;
  infoText(row: PlayerRow, key: string): string;
  infoTip(row: PlayerRow, key: string): string | null;
  // An attribute cell: its value (null: empty), whether it is edited in place, and for those the
  // shown value (staged, else the row's), whether it was written, the input's label.
  attr(row: PlayerRow, key: string): number | null;
  editable(row: PlayerRow, key: string): boolean;
  shown(row: PlayerRow, key: string, value: number): number;
  written(row: PlayerRow, key: string): boolean;
  writtenTip: string;
  inputLabel(row: PlayerRow, key: string): string;
  colour(value: number): string;
  onFaceError(src: string): void;
}

// Whether a text may be wider than `width` pixels at the grid's 13 px type, from an upper bound
// of each character's advance (digits and number punctuation at most 9 px, any other character at
// most an em). Only such cells clip their text with an ellipsis: a clipped box costs a clip and
// its own painted layer in every frame that draws it, and most cells hold short numbers.
export function mayOverflow(value: string, width: number): boolean {
  let wide = 0;
  for (const ch of value) {
    wide += /[0-9 .,:/+\-]/.test(ch) ? 9 : 13;
    if (wide > width) return true;
  }
  return false;
}

interface Drawn {
  columns: readonly GridColumn[];
  name: HTMLElement;
  avatar: HTMLElement;
  nameText: HTMLElement;
  mark: HTMLElement | null;
  age: HTMLElement;
  birth: HTMLElement;
  cells: HTMLElement[];
  last: Map<HTMLElement, string>; // the text each cell shows
  widths: Map<HTMLElement, number>; // the width of each fixed cell
  tips: Map<HTMLElement, TipHandle>; // the tips of the cells that have one
}

const drawnRows = new WeakMap<HTMLElement, Drawn>();

function span(className: string, role = 'gridcell'): HTMLElement {
  const el = document.createElement('span');
  el.className = className;
  if (role) el.setAttribute('role', role);
  return el;
}

// Gives `el` the tip `value`, or takes its tip away (null).
function setTip(d: Drawn, el: HTMLElement, value: string | null): void {
  const had = d.tips.get(el);
  if (had) had.update(value);
  else if (value !== null) d.tips.set(el, tip(el, value));
}

// Takes the tips of a row's cells away: before the row is built anew, and when it goes.
export function releaseRow(el: HTMLElement): void {
  const d = drawnRows.get(el);
  if (!d) return;
  for (const handle of d.tips.values()) handle.destroy();
  d.tips.clear();
}

function setAttr(el: HTMLElement, name: string, value: string | null): void {
  if (value === null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

// A cell of a column of fixed width, noted for `text`.
function fixedCell(className: string, width: number, widths: Map<HTMLElement, number>): HTMLElement {
  const el = span(className);
  widths.set(el, width);
  return el;
}

function build(el: HTMLElement, columns: readonly GridColumn[]): Drawn {
  releaseRow(el);
  const name = span('nm');
  const avatar = span('ava', '');
  const nameText = document.createElement('b');
  name.append(avatar, nameText);
  const widths = new Map<HTMLElement, number>();
  const age = fixedCell('c r', ageWidth, widths);
  const birth = fixedCell('c', birthWidth, widths);
  const cells = columns.map((c) => fixedCell(c.info ? `c${c.right ? ' r' : ''}${c.strong ? ' strong' : ''}` : 'c r', c.width, widths));
  el.replaceChildren(name, age, birth, ...cells);
  const drawn: Drawn = { columns, name, avatar, nameText, mark: null, age, birth, cells, last: new Map(), widths, tips: new Map() };
  drawnRows.set(el, drawn);
  return drawn;
}

function text(d: Drawn, el: HTMLElement, value: string): void {
  if (d.last.get(el) === value) return;
  d.last.set(el, value);
  el.textContent = value;
  const width = d.widths.get(el);
  if (width !== undefined) el.classList.toggle('cut', mayOverflow(value, width));
}

// The avatar: the picture while it has an address, else the initials on a round ground.
function drawAvatar(d: Drawn, row: PlayerRow, look: RowLook): void {
  const src = look.face(row);
  const isImage = d.avatar instanceof HTMLImageElement;
  if (src !== null) {
    if (!isImage) {
      const img = document.createElement('img');
      img.className = 'ava';
      img.alt = '';
      img.decoding = 'async';
      img.addEventListener('error', () => look.onFaceError(img.getAttribute('src') ?? ''));
      d.avatar.replaceWith(img);
      d.avatar = img;
      d.last.delete(img);
    }
    setAttr(d.avatar, 'src', src);
  } else {
    if (isImage) {
      const initials = span('ava', '');
      d.avatar.replaceWith(initials);
      d.avatar = initials;
    }
    text(d, d.avatar, look.initials(row));
  }
}

function drawAttr(d: Drawn, cell: HTMLElement, row: PlayerRow, key: string, look: RowLook): void {
  const value = look.attr(row, key);
  const input = cell.firstElementChild instanceof HTMLInputElement ? cell.firstElementChild : null;
  if (value === null || !look.editable(row, key)) {
    if (input) input.remove();
    cell.className = 'c r';
    setTip(d, cell, null);
    text(d, cell, value === null ? '' : String(value));
    cell.style.color = value === null ? '' : look.colour(value);
    return;
  }
  let field = input;
  if (!field) {
    d.last.delete(cell);
    cell.textContent = '';
    cell.style.color = '';
    field = document.createElement('input');
    field.type = 'number';
    field.min = '1';
    field.max = '20';
    field.className = 'cell';
    field.dataset.attr = key;
    cell.append(field);
  }
  const shown = look.shown(row, key, value);
  const written = shown === value && look.written(row, key);
  const className = `ed${shown !== value ? ' dirty' : written ? ' wr' : ''}`;
  if (cell.className !== className) cell.className = className;
  setTip(d, cell, written ? look.writtenTip : null);
  setAttr(field, 'aria-label', look.inputLabel(row, key));
  const colour = look.colour(shown);
  if (field.style.color !== colour) field.style.color = colour;
  // Set only when the value to show changed, so that a refill never overwrites a text the user
  // is typing into this row (that row keeps its player while its input has focus).
  const valueText = String(shown);
  if (d.last.get(field as HTMLElement) !== valueText) {
    d.last.set(field as HTMLElement, valueText);
    field.value = valueText;
  }
}

export function drawRow(el: HTMLElement, row: PlayerRow, look: RowLook): void {
  let d = drawnRows.get(el);
  if (!d || d.columns !== look.columns) d = build(el, look.columns);
  drawAvatar(d, row, look);
  text(d, d.nameText, `${row.first_name} ${row.last_name}`);
  const staged = look.staged(row);
  if (staged > 0) {
    if (!d.mark) {
      d.mark = span('dirtymk', '');
      d.name.append(d.mark);
    }
    setTip(d, d.mark, look.stagedTip);
    text(d, d.mark, `● ${staged}`);
  } else if (d.mark) {
    d.tips.get(d.mark)?.destroy();
    d.tips.delete(d.mark);
    d.last.delete(d.mark);
    d.mark.remove();
    d.mark = null;
  }
  text(d, d.age, look.age(row));
  text(d, d.birth, row.birth ?? '');
  d.columns.forEach((c, i) => {
    const cell = d.cells[i];
    if (c.info) {
      text(d, cell, look.infoText(row, c.key));
      setTip(d, cell, look.infoTip(row, c.key));
    } else {
      drawAttr(d, cell, row, c.key, look);
    }
  });
}
