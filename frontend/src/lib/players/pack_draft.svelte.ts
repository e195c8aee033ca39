// pack_draft.svelte.ts — the edit-pack text that the export and edit-pack dialog imports: what is
// typed or pasted into its text area, or a pack kept beside the area (a chosen file, or the text
// a paste would leave in the area when that is above 64 KiB), which the dialog shows by its name
// and size. Whichever came last is the pack.
import { packFit, packLimitBytes, utf8Length, type PackFit } from './pack_size';

export interface KeptPack {
  name: string | null; // the chosen file's name; null for a paste
  bytes: number;
  text: string;
}

export class PackDraft {
  typed = $state('');
  #kept = $state.raw<KeptPack | null>(null);

  get kept(): KeptPack | null {
    return this.#kept;
  }

  // The text to import; empty when there is none.
  get text(): string {
    return this.#kept?.text ?? this.typed;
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

  // The text area was typed into: its text is the pack again.
  typedInto(): void {
    this.#kept = null;
  }

  clear(): void {
    this.#kept = null;
    this.typed = '';
  }

  #keep(pack: KeptPack): void {
    this.#kept = pack;
    this.typed = '';
  }
}
