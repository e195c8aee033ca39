// status.ts — what the frame derives from the last connection_status answer: stale, locked, the
// failing checks, whether a poll answer is new, the lock banner text and the header's pill and
// write indicator. Pure functions over values, so the rules are tested without a page.
import { fill, msg, type Lang } from '$lib/messages';

export interface BuildStatus {
  version: string | null;
  supported: boolean;
  supported_list: string[];
}

export interface ConnStatus {
  connected: boolean;
  same_session: boolean;
  pid: number | null;
  started: number | null;
  build: BuildStatus | null;
  checks: { player_vtable?: boolean; contract_vtable?: boolean; date_cell?: boolean } | null;
}

export type Phase = 'idle' | 'busy' | 'ready';
export type RefSource = 'none' | 'memory' | 'user';

const checkedNames = ['player_vtable', 'contract_vtable'] as const;

// The checks among player_vtable and contract_vtable (in this order) that are false.
export function failingChecks(status: ConnStatus | null): string[] {
  const checks = status?.checks;
  if (!checks) return [];
  return checkedNames.filter((name) => checks[name] === false);
}

// Ready, a status present, and not both connected and the same session. No status is not stale.
export function isStale(phase: Phase, status: ConnStatus | null): boolean {
  return phase === 'ready' && status !== null && !(status.connected && status.same_session);
}

// Ready, not stale, and the build is unsupported or a class check failed.
export function isLocked(phase: Phase, status: ConnStatus | null): boolean {
  if (phase !== 'ready' || status === null || isStale(phase, status)) return false;
  return (status.build !== null && status.build.supported === false) || failingChecks(status).length > 0;
}

// Whether a poll answer differs from the kept status in anything the frame shows.
export function statusDiffers(a: ConnStatus | null, b: ConnStatus | null): boolean {
  if (a === null || b === null) return true;
  if (a.connected !== b.connected || a.same_session !== b.same_session) return true;
  if (a.pid !== b.pid || a.started !== b.started) return true;
  const ab = a.build;
  const bb = b.build;
  if ((ab === null) !== (bb === null)) return true;
  if (ab && bb) {
    if (ab.version !== bb.version || ab.supported !== bb.supported) return true;
    if ((ab.supported_list ?? []).join('|') !== (bb.supported_list ?? []).join('|')) return true;
  }
  return failingChecks(a).join('|') !== failingChecks(b).join('|');
}

// The text of the locked banner: the build's version and the supported list, or the failing checks.
export function lockBannerText(lang: Lang, status: ConnStatus): string {
  const build = status.build;
  if (build && !build.supported) {
    const list = build.supported_list ?? [];
    return fill(msg(lang, 'lockBuildBanner'), {
      v: build.version ?? msg(lang, 'lockUnknownVersion'),
      list: list.length ? list.join(', ') : msg(lang, 'lockNoneSupported')
    });
  }
  return fill(msg(lang, 'lockChecksBanner'), { c: failingChecks(status).join(', ') });
}

export type Tone = 'ok' | 'err' | 'warn' | 'info' | 'tx2';

export interface Pill {
  tone: Tone;
  status: string;
  detail: string;
  // The detail of a narrow window: only the game date and the lock, without the build and the
  // date's label (the full detail stays in the tooltip).
  short: string;
}

export interface PillInput {
  phase: Phase;
  stale: boolean;
  locked: boolean;
  status: ConnStatus | null;
  refDate: string;
  refSource: RefSource;
}

// The connection pill: the first condition that holds decides dot, status word and detail.
export function connectionPill(lang: Lang, s: PillInput): Pill {
  if (s.phase === 'busy')
    return { tone: 'info', status: msg(lang, 'stConnecting'), detail: msg(lang, 'detScanning'), short: '' };
  if (s.phase !== 'ready')
    return { tone: 'tx2', status: msg(lang, 'stDisconnected'), detail: msg(lang, 'detNotFound'), short: '' };
  if (s.stale) return { tone: 'warn', status: msg(lang, 'stStale'), detail: msg(lang, 'detStale'), short: '' };
  const parts: string[] = [];
  const short: string[] = [];
  if (s.status?.build?.version) parts.push(`DA27 ${s.status.build.version}`);
  if (s.refSource === 'memory' && s.refDate !== '') {
    parts.push(`${msg(lang, 'detGameDate')} ${s.refDate}`);
    short.push(s.refDate);
  }
  if (s.locked) {
    parts.push(msg(lang, 'detLocked'));
    short.push(msg(lang, 'detLocked'));
  }
  return {
    tone: s.locked ? 'err' : 'ok',
    status: msg(lang, 'stConnected'),
    detail: parts.join(' · '),
    short: short.join(' · ')
  };
}

// The header's write indicator.
export function writeIndicator(lang: Lang, phase: Phase, locked: boolean): { tone: Tone; text: string } {
  if (phase === 'ready' && locked) return { tone: 'err', text: msg(lang, 'writeLocked') };
  if (phase === 'ready') return { tone: 'ok', text: msg(lang, 'writeOn') };
  return { tone: 'tx2', text: msg(lang, 'readOnly') };
}
