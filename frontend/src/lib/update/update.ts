// update.ts — the rules of the update flow that need no interface: the version comparison, the
// classification of an update failure into a message key, and the progress text. Used by the
// update dialog, the frame's start-up check and their tests.

// Surrounding blanks, one leading "v"/"V" and everything from the first "-" or "+" are dropped;
// parts split at "." count as the number of their leading digits (none: 0); a missing part
// counts 0. Negative, 0 or positive as a is below, equal to or above b.
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => {
    let s = v.trim();
    if (s.startsWith('v') || s.startsWith('V')) s = s.slice(1);
    const cut = s.search(/[-+]/);
    if (cut >= 0) s = s.slice(0, cut);
    return s.split('.').map((p) => {
      const m = /^\d+/.exec(p);
      return m ? Number(m[0]) : 0;
    });
  };
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export const isNewer = (offered: string, running: string) => compareVersions(offered, running) > 0;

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
