// pack_size.ts — how big an edit pack may be, and where a text of a given size goes. The import
// command takes at most 2,097,152 bytes of UTF-8 text, so a bigger file or paste is refused before
// anything reads or shows it. A pack above 64 KiB is kept beside the dialog's text area instead of
// in it: laying out megabytes in a text area holds the page for seconds.

export const packLimitBytes = 2_097_152;
export const inlineLimitBytes = 64 * 1024;

// Where a pack of `bytes` goes: into the text area, kept beside it, or refused.
export type PackFit = 'inline' | 'kept' | 'too_large';

export function packFit(bytes: number): PackFit {
  if (bytes > packLimitBytes) return 'too_large';
  return bytes > inlineLimitBytes ? 'kept' : 'inline';
}

// The length of `text` in UTF-8 bytes, as the native side receives it: 1 to 3 bytes per UTF-16
// unit, 4 for a surrogate pair, 3 for a lone surrogate (sent as U+FFFD).
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) {
      bytes += 1;
    } else if (unit >= 0xd800 && unit <= 0xdbff && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 2;
      i += 1;
    } else {
      bytes += 2;
    }
  }
  return bytes;
}

const KB = 1024;
const MB = 1_048_576;

// A size for the eye: "812 B", "64.0 KB", "2.0 MB".
export function sizeText(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  return bytes < MB ? `${(bytes / KB).toFixed(1)} KB` : `${(bytes / MB).toFixed(1)} MB`;
}
