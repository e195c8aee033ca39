// pack_draft.svelte.ts — the edit-pack text that the export and edit-pack dialog imports: what is
// typed or pasted into its text area, or a pack kept beside the area (a chosen file, or the text
// a paste would leave in the area when that is above 64 KiB), which the dialog shows by its name
// and size. Whichever came last is the pack.
//
// Keeping a pack empties the area through its own editing history (with the dialog's
// `PackArea`), so that the web view's Undo and Redo stay true to the area's text, the pack
// standing in for the text the area would hold: Undo right after a pack was kept takes it back
// (the area shows its text from before, nothing is kept), and Redo keeps it again. A paste or key
// that then takes the pack's place is a step of its own in that history: Undo of it keeps the
// pack again, and Redo brings it back.
// A pack kept over an empty area made no step in that history, so Undo has nothing of it to take
// back: the pack stays, as it does when the area could not be emptied through its history.
import { packFit, packLimitBytes, utf8Length, type PackFit } from './pack_size';

export interface KeptPack {
  name: string | null; // the chosen file's name; null for a paste
  bytes: number;
  text: string;
}

// The dialog's text area as the draft changes it, through its editing history.
export interface PackArea {
  // Empties it as the user's own deletion would, in a step of its own; false when it could not
  // (the area is then emptied by the bound text, outside that history).
  empty(): boolean;
  // Ends its current editing step: what is typed next makes a step of its own.
  endStep(): void;
  // Puts `text` in it as typed over its selection.
  type(text: string): void;
}

const noHistory: PackArea = { empty: () => false, endStep: () => {}, type: () => {} };

export type HistoryKind = 'undo' | 'redo';

// A pack kept beside the area, at its place in the area's editing history: the area's text that
// keeping it emptied (null: kept over an empty area, or the area could not be emptied through its
// history, so no step of that history), and the text that the change after it put in the area in
// its place (null: none). The web view's Redo leaves an area that was emptied whole empty where
// it should bring back the step after it, once the emptying itself was undone and redone: then
// `after` is put in again in its place.
interface Keeping {
  pack: KeptPack;
  before: string | null;
  after: string | null;
  emptiedAgain: boolean; // the emptying was undone and redone since `after` came
}

export class PackDraft {
  readonly #area: PackArea;
  typed = $state('');
  // The pack kept now: the keeping at the area's place in its history, or null.
  #kept = $state.raw<Keeping | null>(null);
  // The packs kept in the area's history as far as it reaches (Redo included), oldest first, and
  // how many of them lie at or behind the area's place in it.
  #keepings: Keeping[] = [];
  #passed = 0;
  // The web view's own Undo or Redo under way, with the area's text before it.
  #step: { kind: HistoryKind; from: string } | null = null;

  // Without `area`, the text area is taken as not emptied through its history.
  constructor(area: PackArea = noHistory) {
    this.#area = area;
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
  // the area would hold after it. 'inline': the area takes it (and its change takes the place of a
  // kept pack); 'kept': that whole text is kept beside the area; 'too_large': refused, the area
  // keeps its text. The caller stops the paste unless the answer is 'inline'.
  paste(text: string, selection: { start: number; end: number }): PackFit {
    const after = this.typed.slice(0, selection.start) + text + this.typed.slice(selection.end);
    const bytes = utf8Length(after);
    const fit = packFit(bytes);
    if (fit === 'kept') this.#keep({ name: null, bytes, text: after });
    return fit;
  }

  // Undo or Redo asked in the text area (its `beforeinput`), with the area's text now. Answers
  // whether the web view's own step may run ('run') or is to be stopped ('stop'). While a pack is
  // kept, Undo takes it back where its keeping made a step of the area's history, and else
  // leaves it; Redo brings back the change that took its place (putting its text in the area
  // where the web view's Redo would not), and else has nothing to do.
  historyAsked(kind: HistoryKind, areaText: string): 'run' | 'stop' {
    this.#step = null;
    const kept = this.#kept;
    if (kept && (kind === 'undo' ? kept.before : kept.after) === null) return 'stop';
    if (kind === 'redo' && kept?.emptiedAgain) {
      this.#area.type(kept.after!);
      return 'stop';
    }
    this.#step = { kind, from: areaText };
    return 'run';
  }

  // The text area's text changed (its `input`), the way `inputType` says.
  changed(inputType: string, areaText: string): void {
    const step = this.#step;
    this.#step = null;
    if (inputType === 'historyUndo' || inputType === 'historyRedo') {
      this.#kept = step ? this.#stepped(step.kind, step.from, areaText) : null;
      return;
    }
    // The user's own change: the history ahead is gone, and a kept pack gives its place to it,
    // in a step that ends here so that Undo finds the pack again just behind it.
    this.#keepings.length = this.#passed;
    const kept = this.#kept;
    this.#kept = null;
    if (kept) {
      kept.after = areaText;
      kept.emptiedAgain = false;
      this.#area.endStep();
    }
  }

  clear(): void {
    this.#kept = null;
    this.#keepings = [];
    this.#passed = 0;
    this.typed = '';
  }

  #keep(pack: KeptPack): void {
    const areaText = this.typed;
    const before = areaText !== '' && this.#area.empty() ? areaText : null;
    const keeping = { pack, before, after: null, emptiedAgain: false };
    this.#keepings.length = this.#passed;
    this.#passed = this.#keepings.push(keeping);
    this.#kept = keeping;
    this.typed = '';
  }

  // The keeping that a step of the area's history from `from` to `areaText` arrived at, or null.
  // Undo from a kept pack goes to the text before it; Undo of the change that took a pack's place
  // goes to that pack, and Redo of a keeping's emptying to its pack again.
  #stepped(kind: HistoryKind, from: string, areaText: string): Keeping | null {
    const kept = this.#kept;
    if (kind === 'undo') {
      if (kept) {
        this.#passed--;
        return null;
      }
      const behind = this.#keepings[this.#passed - 1];
      return areaText === '' && behind?.after === from ? behind : null;
    }
    const ahead = this.#keepings[this.#passed];
    if (kept || areaText !== '' || ahead?.before !== from) return null;
    this.#passed++;
    ahead.emptiedAgain = ahead.after !== null;
    return ahead;
  }
}
