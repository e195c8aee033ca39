import { describe, expect, it } from 'vitest';
import { PackDraft, type AreaSelection } from './pack_draft.svelte';
import { inlineLimitBytes, packLimitBytes, utf8Length } from './pack_size';

const KiB = 1024;
const nothingSelected = { start: 0, end: 0 };

describe('the pack to import', () => {
  const unreadable = (size: number) => ({
    name: 'big.json',
    size,
    text: () => Promise.reject(new Error('read'))
  });

  it('refuses a file over the limit without reading it, and keeps one within it', async () => {
    const draft = new PackDraft();
    await expect(draft.choose(unreadable(packLimitBytes + 1))).resolves.toBe(false);
    draft.typed = '{"a": 1}';
    await draft.choose({ name: 'pack.json', size: 8, text: async () => '{"b": 2}' });
    expect([draft.kept?.name, draft.typed, draft.text]).toEqual(['pack.json', '', '{"b": 2}']);
  });

  it('judges a paste by its UTF-8 bytes, and lets a short paste replace a kept pack', () => {
    const draft = new PackDraft();
    expect(draft.paste('ş'.repeat(packLimitBytes / 2 + 1), nothingSelected)).toBe('too_large');
    expect(draft.kept).toBeNull();
    const long = 'x'.repeat(inlineLimitBytes + 1);
    expect(draft.paste(long, nothingSelected)).toBe('kept');
    expect([draft.kept?.bytes, draft.text]).toEqual([inlineLimitBytes + 1, long]);
    expect(draft.paste('{}', nothingSelected)).toBe('inline');
    draft.inputComing('insertFromPaste', nothingSelected);
    draft.typed = '{}';
    draft.changed('{}', { start: 2, end: 2 });
    expect([draft.kept, draft.text]).toEqual([null, '{}']);
  });

  // Pastes that add up: the area's text with its selection replaced by the paste is what counts.
  const held = 'a'.repeat(60 * KiB);
  const wide = 'ş'.repeat((packLimitBytes - held.length) / 2 + 1);
  it.each([
    ['a paste of 60 KiB after 60 KiB', held, [held.length, held.length], 'b'.repeat(60 * KiB), 'kept', held + 'b'.repeat(60 * KiB)],
    ['a paste over a selection', `[${'a'.repeat(40 * KiB)}]`, [1, 40 * KiB + 1], 'b'.repeat(70 * KiB), 'kept', `[${'b'.repeat(70 * KiB)}]`],
    ['a paste over the whole text', held, [0, held.length], 'b'.repeat(10 * KiB), 'inline', null],
    ['a paste that takes the text past the limit', held, [held.length, held.length], wide, 'too_large', null],
    ['the same paste over the whole text', held, [0, held.length], wide, 'kept', wide]
  ] as [string, string, [number, number], string, string, string | null][])('%s', (_, area, [start, end], pasted, fit, kept) => {
    const draft = new PackDraft();
    draft.typed = area;
    expect(draft.paste(pasted, { start, end })).toBe(fit);
    expect(draft.kept?.text ?? null).toBe(kept);
    expect(draft.typed).toBe(kept === null ? area : '');
  });
});

// The draft driven as the dialog drives it, by a text area of the test's own, against a list of the
// states each change left (a run of typing leaves one), oldest first, and the place of the one
// shown: after each change or Undo or Redo the draft shows the state at the place, and at the end
// Undo to the start visits the states in reverse and Redo goes back to the end. Undo and Redo never
// put more than 64 KiB into the area. Small history limits, so that the oldest states go.
describe('the history of the text under Undo and Redo', () => {
  const limits = { steps: 12, chars: 400 * KiB };

  function random(seed: number) {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  interface Shown {
    text: string;
    name?: string | null; // kept beside the area: the file's name, or null for a paste
  }

  async function walk(seed: number) {
    const next = random(seed);
    const pick = <T>(xs: T[]) => xs[Math.floor(next() * xs.length)];
    const draft = new PackDraft(limits);
    let selection: AreaSelection = nothingSelected;
    const states: Shown[] = [{ text: '' }];
    let place = 0;
    const steps: string[] = [];

    const trim = () => {
      const chars = () => states.reduce((n, s) => n + s.text.length, 0);
      while (place > 0 && (states.length - 1 > limits.steps || chars() > limits.chars)) {
        states.shift();
        place--;
      }
    };
    const record = (state: Shown) => {
      states.splice(place + 1);
      states.push(state);
      place++;
      trim();
    };
    const shown = (): Shown => (draft.kept ? { text: draft.kept.text, name: draft.kept.name } : { text: draft.typed });
    // A state as the eye tells it: its length, its name when kept, and a hash of its text.
    const looks = ({ text, name }: Shown) => {
      let hash = 2166136261;
      for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619);
      return `${text.length} characters ${hash >>> 0}${name !== undefined ? ` kept as ${name}` : ''}`;
    };
    // Undo and Redo show a text over 64 KiB kept beside the area, as a paste.
    const check = (what: string, history = false) => {
      steps.push(what);
      const state = states[place];
      const want = history && state.name === undefined && utf8Length(state.text) > inlineLimitBytes ? { ...state, name: null } : state;
      expect(looks(shown()), `seed ${seed}: ${steps.slice(-6).join(' · ')}`).toBe(looks(want));
    };
    // An input of the area that puts `text` over its selection; the area's `input` then.
    const input = (inputType: string, text: string) => {
      draft.inputComing(inputType, selection);
      const { start, end } = selection;
      draft.typed = draft.typed.slice(0, start) + text + draft.typed.slice(end);
      selection = { start: start + text.length, end: start + text.length };
      draft.changed(draft.typed, selection);
    };
    const someText = (length: number) => Array.from({ length }, () => pick(['a', 'b', 'ş', '€', '😀'])).join('');
    const caret = () => {
      const at = Math.floor(next() * (draft.typed.length + 1));
      return { start: at, end: next() < 0.3 ? draft.typed.length : at };
    };

    for (let i = 0; i < 150; i++) {
      const roll = next();
      if (roll < 0.25) {
        // A run of typing: its characters at the caret, after the area's focus came back.
        draft.focused();
        if (draft.kept) selection = nothingSelected;
        const keys = 1 + Math.floor(next() * 5);
        for (let key = 0; key < keys; key++) {
          if (next() < 0.2) input('insertLineBreak', '\n');
          else input('insertText', someText(1));
          if (key === 0) record({ text: draft.typed });
          states[place] = { text: draft.typed };
          trim();
        }
        check(`typed ${keys}`);
      } else if (roll < 0.45) {
        // Small, large, or just within 64 KiB, so that typing takes the area over.
        const large = pick([(40 + Math.floor(next() * 40)) * KiB, inlineLimitBytes - Math.floor(next() * 8)]);
        const pasted = next() < 0.5 ? someText(1 + Math.floor(next() * 20)) : 'p'.repeat(large);
        const fit = draft.paste(pasted, selection);
        if (fit === 'inline') input('insertFromPaste', pasted);
        if (fit !== 'too_large') record(shown());
        if (fit === 'kept') selection = nothingSelected;
        check(`pasted ${pasted.length} (${fit})`);
      } else if (roll < 0.5 && selection.start !== selection.end && !draft.kept) {
        input('deleteByCut', '');
        record({ text: draft.typed });
        check('cut');
      } else if (roll < 0.55) {
        const text = next() < 0.5 ? someText(8) : 'f'.repeat(70 * KiB);
        const name = `f${i}.json`;
        await draft.choose({ name, size: utf8Length(text), text: async () => text });
        selection = nothingSelected;
        record({ text, name });
        check(`chose ${name}`);
      } else if (roll < 0.6 && draft.kept) {
        draft.clear();
        record({ text: '' });
        check('Clear');
      } else if (roll < 0.65) {
        selection = caret();
        draft.selected(selection);
      } else {
        const undo = roll < 0.85;
        const atEnd = undo ? place === 0 : place === states.length - 1;
        const moved = undo ? draft.undo() : draft.redo();
        expect(moved === null).toBe(atEnd);
        if (moved) {
          place += undo ? -1 : 1;
          selection = moved;
        }
        check(undo ? 'undo' : 'redo', moved !== null);
        if (moved) expect(utf8Length(draft.typed)).toBeLessThanOrEqual(inlineLimitBytes);
      }
    }

    // Undo to the start visits every state in reverse, Redo goes back to the end.
    while (draft.undo()) {
      place--;
      check('undo', true);
      expect(utf8Length(draft.typed)).toBeLessThanOrEqual(inlineLimitBytes);
    }
    expect(place).toBe(0);
    while (draft.redo()) {
      place++;
      check('redo', true);
      expect(utf8Length(draft.typed)).toBeLessThanOrEqual(inlineLimitBytes);
    }
    expect(place).toBe(states.length - 1);
  }

  it.each(Array.from({ length: 40 }, (_, i) => i + 1))('seed %i', walk);
});
