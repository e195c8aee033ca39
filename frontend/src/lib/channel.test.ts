import { describe, expect, it } from 'vitest';
import { invokeWithChannel, OrderedChannel } from './channel';

describe('ordered channel', () => {
  it('holds early messages back and closes at the end once all came', () => {
    const got: unknown[] = [];
    const ch = new OrderedChannel((m) => got.push(m));
    ch.push(1, 'b');
    ch.finish(3);
    expect(got).toEqual([]);
    ch.push(0, 'a');
    expect(got).toEqual(['a', 'b']);
    expect(ch.closed).toBe(false);
    ch.push(2, 'c');
    ch.push(1, 'again');
    expect(got).toEqual(['a', 'b', 'c']);
    expect(ch.closed).toBe(true);
  });

  it('settles a call only after every message was handled', async () => {
    const batches = [
      { messages: [{ index: 0, message: 'Started' }], end: null },
      { messages: [], end: null },
      { messages: [{ index: 1, message: 'Progress' }, { index: 2, message: 'Finished' }], end: 3 }
    ];
    let answer!: (v: string) => void;
    const seen: unknown[] = [];
    const call = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      if (cmd === 'plugin:channel|fetch') return batches.shift() as T;
      expect(args?.onEvent).toEqual({ channel: expect.any(Number) });
      return new Promise<T>((r) => (answer = r as (v: string) => void));
    };
    const done = invokeWithChannel<string>('plugin:updater|download_and_install', { id: 1 }, 'onEvent',
      (m) => seen.push(m), { call, pollMs: 1 });
    answer('ok');
    expect(await done).toBe('ok');
    expect(seen).toEqual(['Started', 'Progress', 'Finished']);
  });
});
