import { describe, expect, it, vi } from 'vitest';
import { startupCheck, UpdateFlow } from './flow.svelte';
import type { DownloadEvent, UpdateOffer, UpdateShell } from './shell';

const offer = (version: string): UpdateOffer => ({ id: 1, version, body: `notes ${version}` });

function fakeShell(over: Partial<UpdateShell> = {}): UpdateShell {
  return {
    version: async () => '0.3.0',
    check: async () => null,
    downloadAndInstall: async () => {},
    restart: async () => {},
    ...over
  };
}

describe('start-up check', () => {
  it('finds only a newer offer and swallows failures', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect((await startupCheck(fakeShell({ check: async () => offer('0.3.1') }))).found?.version).toBe('0.3.1');
    expect((await startupCheck(fakeShell({ check: async () => offer('v0.3.0+build7') }))).found).toBeNull();
    const failed = await startupCheck(fakeShell({ check: async () => Promise.reject('network: down') }));
    expect(failed).toEqual({ version: '0.3.0', found: null });
  });
});

describe('update dialog flow', () => {
  it('checks into available, up to date or a classified error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const found: (UpdateOffer | null)[] = [];
    let answer: () => Promise<UpdateOffer | null> = async () => offer('0.10.0');
    const flow = new UpdateFlow(fakeShell({ check: () => answer() }), '0.3.0', (o) => found.push(o));
    await flow.check();
    expect(flow.record).toMatchObject({ phase: 'available', version: '0.10.0', notes: 'notes 0.10.0' });
    expect(flow.updateShown).toBe(true);
    answer = async () => offer('0.3.0');
    await flow.check();
    expect(flow.record.phase).toBe('up_to_date');
    expect(flow.offer).toBeNull();
    answer = () => Promise.reject('network: SSL certificate problem: certificate signature failure');
    await flow.check();
    expect(flow.record).toMatchObject({ phase: 'error', error: 'update_network' });
    expect(flow.record.version).toBeUndefined();
    expect(found.map((o) => o?.version ?? null)).toEqual(['0.10.0', null]);
  });

  it('opens on a found update without checking', () => {
    const check = vi.fn(async () => null);
    const flow = new UpdateFlow(fakeShell({ check }), '0.3.0');
    flow.open(offer('0.3.1'), true);
    expect(flow.record.phase).toBe('available');
    expect(check).not.toHaveBeenCalled();
  });

  it('gates the update on busy and staged edits', () => {
    const flow = new UpdateFlow(fakeShell(), '0.3.0');
    flow.open(offer('0.3.1'), false);
    expect(flow.press(true, 0)).toBe('blocked');
    expect(flow.press(false, 3)).toBe('confirm');
    expect(flow.record.phase).toBe('available');
  });

  it('follows the progress events, installs and restarts', async () => {
    const seen: string[] = [];
    const restart = vi.fn(async () => {});
    let flow!: UpdateFlow;
    const shell = fakeShell({
      restart,
      downloadAndInstall: async (_o, onEvent: (e: DownloadEvent) => void) => {
        onEvent({ event: 'Started', data: { contentLength: 10_485_760 } });
        onEvent({ event: 'Progress', data: { chunkLength: 5_242_880 } });
        seen.push(`${flow.record.phase} ${flow.record.downloaded}/${flow.record.total}`);
        onEvent({ event: 'Progress', data: { chunkLength: 5_242_880 } });
        onEvent({ event: 'Finished' });
        seen.push(flow.record.phase);
      }
    });
    flow = new UpdateFlow(shell, '0.3.0');
    flow.open(offer('0.3.1'), false);
    await flow.update(false);
    expect(seen).toEqual(['downloading 5242880/10485760', 'installing']);
    expect(flow.record).toMatchObject({ phase: 'installing', downloaded: 10_485_760, version: '0.3.1' });
    expect(restart).toHaveBeenCalledOnce();
  });

  it('an unknown length gives no total; a failure after bytes keeps the offer for a retry', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const totals: (number | null)[] = [];
    let flow!: UpdateFlow;
    const shell = fakeShell({
      downloadAndInstall: async (_o, onEvent) => {
        onEvent({ event: 'Started', data: { contentLength: 0 } });
        totals.push(flow.record.total);
        onEvent({ event: 'Progress', data: { chunkLength: 100 } });
        throw 'disk full';
      }
    });
    flow = new UpdateFlow(shell, '0.3.0');
    flow.open(offer('0.3.1'), false);
    await flow.update(false);
    expect(totals).toEqual([null]);
    expect(flow.record).toMatchObject({ phase: 'error', error: 'update_install', detail: 'disk full', version: '0.3.1' });
    expect(flow.updateShown).toBe(true);
  });

  it('a signature failure stays a signature failure after bytes', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const flow = new UpdateFlow(
      fakeShell({
        downloadAndInstall: async (_o, onEvent) => {
          onEvent({ event: 'Progress', data: { chunkLength: 100 } });
          throw 'signature: the file does not match its signature';
        }
      }),
      '0.3.0'
    );
    flow.open(offer('0.3.1'), false);
    await flow.update(false);
    expect(flow.record.error).toBe('update_signature');
  });
});
