// version.ts — the comparison that decides whether an offered update is newer than the running
// version. Surrounding blanks, one leading "v" and everything from the first "-" or "+" are
// dropped; the rest is split at "." and each part read from its leading digits (none counts 0);
// parts compare from the left, a missing part counting 0. So v1.2 equals 1.2.0, 1.10 is newer
// than 1.9, and 1.2.0-beta equals 1.2.0.

function parts(version: string): number[] {
  let text = version.trim();
  if (text.startsWith('v') || text.startsWith('V')) text = text.slice(1);
  const cut = text.search(/[-+]/);
  if (cut >= 0) text = text.slice(0, cut);
  return text.split('.').map((p) => {
    const digits = /^\d+/.exec(p);
    return digits ? Number(digits[0]) : 0;
  });
}

// Negative when a is older than b, 0 when equal, positive when newer.
export function compareVersions(a: string, b: string): number {
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export function isNewerVersion(offered: string, running: string): boolean {
  return compareVersions(offered, running) > 0;
}
