// pack_draft.svelte.ts — the edit-pack text that the export and edit-pack dialog imports, with its
// history for Undo and Redo. The text is what is typed or pasted into the dialog's text area, or a
// pack kept beside the area (a chosen file, or the text a paste would leave in the area when that
// is above 64 KiB), which the dialog shows by its name and size. Whichever came last is the pack.
//
// The history is the draft's own: the web view's editing history cannot see a kept pack, and its
// Undo and Redo never run in the area (the dialog stops them and asks the draft). It is a list of
// states, each the area's text or a kept pack, and the place of the one shown. Each change makes
// one step (the state after it goes right after the place, and the states ahead are dropped): a
// pack kept, a paste or drop into the area, a cut, Clear, and a run of typing. A change made while
// a pack is kept takes the pack's place. Undo shows the state before the place, Redo the one after,
// each with the area's selection as it was before or after that step; a state whose text is over
// 64 KiB comes back kept beside, never in the area. The history holds at most 100 steps and 16 Mi
// characters of text (a kept pack's counted once, with its state); the oldest steps go first,
// never the state shown. It starts empty with the dialog, and again after an import.
//
// A run of typing groups the area's inputs as the web view groups them in its own text area: a
// typed character (Enter included) or a Delete continues the run, a Backspace only right after
// another; a deletion by word or line starts one. The run ends with any other change, Undo or
// Redo, a move of the caret or selection (the dialog reports the area's selection at each key,
// pointer press and input), and the area's focus coming back.
import { inlineLimitBytes, packFit, packLimitBytes, utf8Length, type PackFit } from './pack_size';

export interface KeptPack {
  name: string | null; // the chosen file's name; null for a paste
  bytes: number;
  text: string;
}

// A selection in the text area, a caret where `start` is `end`.
export interface AreaSelection {
  start: number;
  end: number;
}

const historySteps = 100;
const historyChars = 16 * 1024 * 1024;

// A state of the text: the area's text, or a pack kept beside the empty area, with the selection
// before and after the step that led to it.
interface State {
  text: string;
  pack: KeptPack | null;
  before: AreaSelection;
  after: AreaSelection;
}

// The last input of a run of typing: typed text, or a deletion forward or backward.
type RunInput = 'typed' | 'forward' | 'backward';

const caretAtStart: AreaSelection = { start: 0, end: 0 };
const typedInputs = new Set(['insertText', 'insertLineBreak', 'insertParagraph', 'insertCompositionText']);
const deletionsByKey = /^delete(Content|Word|SoftLine|HardLine)(Backward|Forward)$|^deleteEntireSoftLine$/;

// An input of a run of typing, by its `inputType`, and whether it continues a run whose last input
// was `last` (null: no run open); null for an input that is no typing.
function runInput(inputType: string): { input: RunInput; continues: (last: RunInput | null) => boolean } | null {
  if (typedInputs.has(inputType)) return { input: 'typed', continues: (last) => last !== null };
  if (!deletionsByKey.test(inputType)) return null;
  const input = inputType.endsWith('Backward') ? 'backward' : 'forward';
  if (inputType === 'deleteContentForward') return { input, continues: (last) => last !== null };
  if (inputType === 'deleteContentBackward') return { input, continues: (last) => last === 'backward' };
  return { input, continues: () => false };
}

const sameSelection = (a: AreaSelection, b: AreaSelection) => a.start === b.start && a.end === b.end;

export class PackDraft {
  typed = $state('');
  #shown = $state.raw<State>(PackDraft.#empty());
  #states: State[] = [this.#shown];
  #place = 0;
  #chars = 0;
  // The last input of the run of typing the state shown is open for, or null.
  #run: RunInput | null = null;
  // The area's selection as the draft last knew it, and the kind of the input about to change it.
  #selection: AreaSelection = caretAtStart;
  #coming: string | null = null;
  readonly #limits: { steps: number; chars: number };

  constructor(limits = { steps: historySteps, chars: historyChars }) {
    this.#limits = limits;
  }

  static #empty(): State {
    return { text: '', pack: null, before: caretAtStart, after: caretAtStart };
  }

  get kept(): KeptPack | null {
    return this.#shown.pack;
  }

  // The text to import; empty when there is none.
  get text(): string {
    return this.#shown.pack?.text ?? this.typed;
  }

  // A chosen file. One over the limit is refused by its size, unread: false. Otherwise its text
  // becomes the pack, and the text area is emptied.
  async choose(file: Pick<File, 'name' | 'size' | 'text'>): Promise<boolean> {
    if (file.size > packLimitBytes) return false;
    const text = await file.text();
    this.#keep({ name: file.name, bytes: file.size, text }, this.#selection);
    return true;
  }

  // A paste into the text area over its selection, before the area takes it, judged by the text
  // the area would hold after it. 'inline': the area takes it (and its input comes to `changed`);
  // 'kept': that whole text is kept beside the area; 'too_large': refused, the area keeps its
  // text. The caller stops the paste unless the answer is 'inline'.
  paste(text: string, selection: AreaSelection): PackFit {
    const after = this.typed.slice(0, selection.start) + text + this.typed.slice(selection.end);
    const bytes = utf8Length(after);
    const fit = packFit(bytes);
    if (fit === 'kept') this.#keep({ name: null, bytes, text: after }, selection);
    return fit;
  }

  // The area's selection at a key or a press of the pointer: one other than the draft knew was
  // moved, which ends the run of typing.
  selected(selection: AreaSelection): void {
    if (!sameSelection(selection, this.#selection)) this.#run = null;
    this.#selection = selection;
  }

  // An input about to change the area (its `beforeinput`), over `selection`. Its kind is taken
  // here: the web view's `input` after a Delete or Backspace that continues a deletion by word
  // names the word's deletion.
  inputComing(inputType: string, selection: AreaSelection): void {
    this.selected(selection);
    this.#coming = inputType;
  }

  // The area's focus came back: the run of typing ends.
  focused(): void {
    this.#run = null;
  }

  // The area's text changed (its `input`), the way the input that came said, leaving `selection`:
  // a run of typing goes on, or the change is a step of its own (also where no input came).
  changed(areaText: string, selection: AreaSelection): void {
    const run = runInput(this.#coming ?? '');
    this.#coming = null;
    const shown = this.#shown;
    if (run && run.continues(this.#run) && shown.pack === null) {
      this.#chars += areaText.length - shown.text.length;
      shown.text = areaText;
      shown.after = selection;
      this.#trim();
    } else {
      this.#push({ text: areaText, pack: null, before: this.#selection, after: selection });
    }
    this.#run = run?.input ?? null;
    this.#selection = selection;
  }

  // Clear of the kept pack: a step to the empty area.
  clear(): void {
    this.#push({ text: '', pack: null, before: this.#selection, after: caretAtStart });
    this.#showText('');
  }

  // After an import: the empty area, with no history.
  restart(): void {
    this.#states = [PackDraft.#empty()];
    this.#place = 0;
    this.#chars = 0;
    this.#show(this.#states[0], caretAtStart);
  }

  // Undo and Redo: the selection the area takes with the state shown now, or null when there was
  // nothing to undo or redo.
  undo(): AreaSelection | null {
    if (this.#place === 0) return null;
    const from = this.#states[this.#place--];
    return this.#show(this.#states[this.#place], from.before);
  }

  redo(): AreaSelection | null {
    if (this.#place === this.#states.length - 1) return null;
    const to = this.#states[++this.#place];
    return this.#show(to, to.after);
  }

  #keep(pack: KeptPack, before: AreaSelection): void {
    this.#push({ text: pack.text, pack, before, after: caretAtStart });
    this.#showText('');
  }

  #showText(text: string): void {
    this.typed = text;
    this.#run = null;
    this.#selection = caretAtStart;
  }

  // Shows `state`; its text comes back kept beside the area when it is over 64 KiB.
  #show(state: State, selection: AreaSelection): AreaSelection {
    const bytes = state.pack === null ? utf8Length(state.text) : 0;
    if (bytes > inlineLimitBytes) state.pack = { name: null, bytes, text: state.text };
    this.#shown = state;
    this.#showText(state.pack ? '' : state.text);
    if (state.pack === null) this.#selection = selection;
    return this.#selection;
  }

  // Puts `state` right after the place and shows it; the states ahead are dropped.
  #push(state: State): void {
    for (const dropped of this.#states.splice(this.#place + 1)) this.#chars -= dropped.text.length;
    this.#place = this.#states.push(state) - 1;
    this.#chars += state.text.length;
    this.#shown = state;
    this.#trim();
  }

  // Drops the oldest states while the history is over its limits, never the state shown.
  #trim(): void {
    let dropped = 0;
    const { steps, chars } = this.#limits;
    while (dropped < this.#place && (this.#states.length - 1 - dropped > steps || this.#chars > chars)) {
      this.#chars -= this.#states[dropped++].text.length;
    }
    if (dropped === 0) return;
    this.#states.splice(0, dropped);
    this.#place -= dropped;
  }
}
