// update.ts — the rules of the update flow that need no interface: the classification of an
// update failure into a message key and the progress text (the version rule is $lib/version).
// Used by the update dialog and its tests.

export type UpdateErrorKey = 'update_signature' | 'update_install' | 'update_feed' | 'update_network';

const FEED_WORDS = [
  'json', 'parse', 'deserial', 'invalid', 'missing field', 'expected', 'no such platform',
  'platform', 'release', 'version', 'semver', 'feed'
];

// The program's updater starts each error with its class ("network: …", "feed: …",
// "signature: …", "install: …"); that prefix decides, so a certificate failure, whose text may
// name a signature or a version, stays a network error. Texts without one follow the word rules:
// signature words, then any failure after the download counts as an install failure, then feed
// words, else network.
export function classifyUpdateError(text: string, afterDownload: boolean): UpdateErrorKey {
  const t = text.toLowerCase();
  const prefix = /^(network|feed|signature|install): /.exec(t);
  if (prefix) return `update_${prefix[1]}` as UpdateErrorKey;
  if (['signature', 'minisign', 'pubkey', 'public key'].some((w) => t.includes(w)))
    return 'update_signature';
  if (afterDownload) return 'update_install';
  if (FEED_WORDS.some((w) => t.includes(w))) return 'update_feed';
  return 'update_network';
}

const MB = 1_048_576;
const mb = (bytes: number) => (bytes / MB).toFixed(1);

// "50% (5.0 / 10.0 MB)" with a known total above 0, else "5.0 MB".
export function progressText(downloaded: number, total: number | null): string {
  if (total !== null && total > 0) {
    const pct = Math.min(100, Math.max(0, Math.floor((downloaded * 100) / total)));
    return `${pct}% (${mb(downloaded)} / ${mb(total)} MB)`;
  }
  return `${mb(downloaded)} MB`;
}
