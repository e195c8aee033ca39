import { describe, expect, it } from 'vitest';
import {
  connectionPill,
  failingChecks,
  isLocked,
  isStale,
  lockBannerText,
  statusDiffers,
  writeIndicator,
  type ConnStatus
} from './status';

const ok: ConnStatus = {
  connected: true,
  same_session: true,
  pid: 41,
  started: 1700000000,
  build: { version: '27.0.1+2494687', supported: true, supported_list: ['27.0.1+2494687'] },
  checks: { player_vtable: true, contract_vtable: true, date_cell: true }
};
const withStatus = (over: Partial<ConnStatus>): ConnStatus => ({ ...ok, ...over });

describe('derived connection state', () => {
  it.each([
    ['a matching session', 'ready', ok, false, false],
    ['no status yet', 'ready', null, false, false],
    ['the game restarted', 'ready', withStatus({ same_session: false }), true, false],
    ['the game closed', 'ready', withStatus({ connected: false, same_session: false }), true, false],
    ['not loaded', 'idle', withStatus({ same_session: false }), false, false],
    ['another build', 'ready', withStatus({ build: { version: '27.0.0', supported: false, supported_list: [] } }), false, true],
    ['stale wins over an unsupported build', 'ready', withStatus({ same_session: false, build: { version: '27.0.0', supported: false, supported_list: [] } }), true, false],
    ['a failed class check', 'ready', withStatus({ checks: { player_vtable: false, contract_vtable: true, date_cell: true } }), false, true],
    ['only the date cell missing', 'ready', withStatus({ checks: { player_vtable: true, contract_vtable: true, date_cell: false } }), false, false]
  ] as const)('%s: stale %s, locked %s', (_name, phase, status, stale, locked) => {
    expect(isStale(phase, status)).toBe(stale);
    expect(isLocked(phase, status)).toBe(locked);
  });

  it('lists the failing class checks in their fixed order', () => {
    expect(failingChecks(withStatus({ checks: { contract_vtable: false, player_vtable: false, date_cell: false } }))).toEqual([
      'player_vtable',
      'contract_vtable'
    ]);
    expect(failingChecks(withStatus({ checks: null }))).toEqual([]);
  });

  it('keeps a poll answer only when something shown changed', () => {
    expect(statusDiffers(ok, { ...ok, build: { ...ok.build!, supported_list: ['27.0.1+2494687'] } })).toBe(false);
    expect(statusDiffers(ok, { ...ok, checks: { ...ok.checks, date_cell: false } })).toBe(false);
    expect(statusDiffers(ok, null)).toBe(true);
    expect(statusDiffers(ok, withStatus({ same_session: false }))).toBe(true);
    expect(statusDiffers(ok, withStatus({ pid: 42 }))).toBe(true);
    expect(statusDiffers(ok, { ...ok, build: { ...ok.build!, supported_list: ['27.0.1+2494687', '27.0.2'] } })).toBe(true);
    expect(statusDiffers(ok, withStatus({ checks: { player_vtable: false, contract_vtable: true } }))).toBe(true);
  });
});

describe('lock banner and header texts', () => {
  it('names the detected build and the supported list, or the failing checks', () => {
    expect(lockBannerText('en', withStatus({ build: { version: '27.0.0', supported: false, supported_list: [] } }))).toBe(
      'Unsupported game version, writes are disabled. Detected: 27.0.0. Supported: none is supported yet.'
    );
    expect(lockBannerText('en', withStatus({ build: { version: null, supported: false, supported_list: ['a', 'b'] } }))).toBe(
      'Unsupported game version, writes are disabled. Detected: unknown. Supported: a, b.'
    );
    expect(lockBannerText('en', withStatus({ checks: { player_vtable: false, contract_vtable: false } }))).toBe(
      'Game memory layout could not be verified (player_vtable, contract_vtable), writes are disabled.'
    );
  });

  it('shows the pill by the first condition that holds', () => {
    const base = { stale: false, locked: false, status: ok, refDate: '2026-09-01', refSource: 'memory' as const };
    expect(connectionPill('en', { ...base, phase: 'busy' })).toEqual({
      tone: 'info',
      status: 'Connecting…',
      detail: 'Scanning memory',
      short: ''
    });
    expect(connectionPill('en', { ...base, phase: 'idle' }).status).toBe('Not connected');
    expect(connectionPill('en', { ...base, phase: 'ready', stale: true }).status).toBe('Data stale');
    expect(connectionPill('en', { ...base, phase: 'ready' })).toEqual({
      tone: 'ok',
      status: 'Connected',
      detail: 'DA27 27.0.1+2494687 · Game date 2026-09-01',
      short: '2026-09-01'
    });
    expect(connectionPill('en', { ...base, phase: 'ready', locked: true, refSource: 'user' })).toEqual({
      tone: 'err',
      status: 'Connected',
      detail: 'DA27 27.0.1+2494687 · writes locked',
      short: 'writes locked'
    });
    expect(writeIndicator('en', 'ready', true).text).toBe('Write locked');
    expect(writeIndicator('tr', 'idle', false).text).toBe('Salt okunur');
  });
});
