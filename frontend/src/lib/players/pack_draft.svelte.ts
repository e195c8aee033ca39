// pack_draft.svelte.ts — the edit-pack text that the export and edit-pack dialog imports: what is
// typed or pasted into its text area, or a pack kept beside the area (a chosen file, or the text
// a paste would leave in the area when that is above 64 KiB), which the dialog shows by its name
// and size. Whichever came last is the pack.
//
// Keeping a pack empties the area through its own editing history (with the dialog's
// `EmptyArea`), so that the web view's Undo and Redo stay true to the area's text: Undo right
// after a pack was kept takes it back (the area shows its text from before, nothing is kept), and
// Redo keeps it again.
// A pack kept over an empty area made no step in that history, so Undo has nothing of it to take
// back: the pack stays, as it does when the area could not be emptied through its history.
import { packFit, packLimitBytes, utf8Length, type PackFit } from './pack_size';

export interface KeptPack {
  name: string | null; // the chosen file's name; null for a paste
  bytes: number;
  text: string;
}

// Empties the text area through its editing history, as the user's own deletion would; false
// when it could not (the area is then emptied by the bound text, outside that history).
export type EmptyArea = () => boolean;

export type HistoryKind = 'undo' | 'redo';

interface Keeping {
  pack: KeptPack;
  stepped: boolean; // keeping it emptied the area through its history
}

export class PackDraft {
  readonly #emptyArea: EmptyArea;
  typed = $state('');
  #kept = $state.raw<Keeping | null>(null);
  // A pack that Undo took back, with the area's text then, for Redo to keep again.
  #undone: { pack: KeptPack; areaText: string } | null = null;
  // The web view's own Undo or Redo under way that takes back or keeps again the pack.
  #step: HistoryKind | null = null;

  // `emptyArea` empties the dialog's text area; without one, the area is taken as not emptied
  // through its history.
  constructor(emptyArea: EmptyArea = () => false) {
    this.#emptyArea = emptyArea;
  }

  get kept(): KeptPack | null {
    return this.#kept?.pack ?? null;
  }

  // The text to import; empty when there is none.
  get text(): string {
    return this.#kept?.pack.text ?? this.typed;
  }

  // A chosen file. One over the limit is refused by its size, unread: false. Otherwise its text
  // becomes the pack, and the text area is emptied.
  async choose(file: Pick<File, 'name' | 'size' | 'text'>): Promise<boolean> {
    if (file.size > packLimitBytes) return false;
    const text = await file.text();
    this.#keep({ name: file.name, bytes: file.size, text });
    return true;
  }

  // A paste into the text area over its selection, before the area takes it, judged by the text
  // the area would hold after it. 'inline': the area takes it (a kept pack is dropped); 'kept':
  // that whole text is kept beside the area; 'too_large': refused, the area keeps its text. The
  // caller stops the paste unless the answer is 'inline'.
  paste(text: string, selection: { start: number; end: number }): PackFit {
    const after = this.typed.slice(0, selection.start) + text + this.typed.slice(selection.end);
    const bytes = utf8Length(after);
    const fit = packFit(bytes);
    if (fit === 'kept') this.#keep({ name: null, bytes, text: after });
    else if (fit === 'inline') this.#kept = null;
    return fit;
  }

  // Undo or Redo asked in the text area (its `beforeinput`), with the area's text now. Answers
  // whether the web view's own step may run ('run') or is to be stopped ('stop'). While a pack is
  // kept, it is the newest step: Redo has nothing to do, and Undo takes it back where its keeping
  // made a step of the area's history, and else leaves it. Redo keeps again a pack that Undo took
  // back, from the area's text that Undo left.
  historyAsked(kind: HistoryKind, areaText: string): 'run' | 'stop' {
    this.#step = null;
    const kept = this.#kept;
    if (kind === 'undo') {
      if (kept && !kept.stepped) return 'stop';
      if (kept) this.#step = 'undo';
      return 'run';
    }
    if (kept) return 'stop';
    if (this.#undone && this.#undone.areaText === areaText) this.#step = 'redo';
    return 'run';
  }

  // The text area's text changed (its `input`), the way `inputType` says.
  changed(inputType: string, areaText: string): void {
    const step = this.#step;
    this.#step = null;
    if (inputType === 'historyUndo' || inputType === 'historyRedo') {
      // A step of the area's history: a pack taken back may come again by Redo.
      if (step === 'undo' && this.#kept) this.#takeBack(areaText);
      else if (step === 'redo' && areaText === '') this.#keepAgain();
      else this.#kept = null;
      return;
    }
    // Typed into: its text is the pack again, and what Undo took back is gone for good.
    this.#kept = null;
    this.#undone = null;
  }

  clear(): void {
    this.#kept = null;
    this.#undone = null;
    this.typed = '';
  }

  #keep(pack: KeptPack): void {
    const stepped = this.typed !== '' && this.#emptyArea();
    this.#kept = { pack, stepped };
    this.#undone = null;
    this.typed = '';
  }

  #takeBack(areaText: string): void {
    if (this.#kept) this.#undone = { pack: this.#kept.pack, areaText };
    this.#kept = null;
  }

  #keepAgain(): void {
    if (this.#undone) this.#kept = { pack: this.#undone.pack, stepped: true };
    this.#undone = null;
  }
}
