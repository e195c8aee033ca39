import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, rejectionText } from './invoke';

afterEach(() => {
  vi.unstubAllGlobals();
});

function fakeFetch(status: number, body: string) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fn = vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return new Response(body, { status });
  });
  vi.stubGlobal('fetch', fn);
  return calls;
}

function fakeBridge(answer: (msg: { cmd: string; args: unknown }) => Promise<unknown>) {
  const postMessage = vi.fn(answer);
  vi.stubGlobal('window', { webkit: { messageHandlers: { tallowick: { postMessage } } } });
  return postMessage;
}

describe('invoke over the host HTTP route', () => {
  it('posts the JSON arguments to /__invoke/<cmd> and resolves with the parsed answer', async () => {
    const calls = fakeFetch(200, '{"count":3,"build":"27.0.1+2494687"}');
    await expect(invoke('connect', { playerId: 7, q: { min_age: 18 } })).resolves.toEqual({
      count: 3,
      build: '27.0.1+2494687'
    });
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe('/__invoke/connect');
    expect(calls[0].init.method).toBe('POST');
    expect(JSON.parse(calls[0].init.body as string)).toEqual({ playerId: 7, q: { min_age: 18 } });
  });

  it('sends an empty object without arguments and resolves null answers', async () => {
    const calls = fakeFetch(200, 'null');
    await expect(invoke('game_date')).resolves.toBeNull();
    expect(calls[0].init.body).toBe('{}');
  });

  it.each([
    ['a 400 with a JSON error string', 400, '"not_connected"', 'not_connected'],
    ['a 400 with a detail', 400, '"invalid_pack: players[3]"', 'invalid_pack: players[3]'],
    ['a 400 whose body is not JSON', 400, 'Command x not found', 'Command x not found'],
    ['another status', 500, 'oops', 'host answered 500 for connect'],
    ['a 200 whose body is not JSON', 200, '{broken', 'invalid answer from the host for connect']
  ])('rejects with a string on %s', async (_name, status, body, expected) => {
    fakeFetch(status, body);
    await expect(invoke('connect', {})).rejects.toBe(expected);
  });

  it('reads an answer that arrives in pieces, a character split between two of them', async () => {
    const bytes = new TextEncoder().encode('{"last_name":"Öztürk"}');
    const split = bytes.indexOf(0xc3) + 1; // inside the two bytes of "Ö"
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes.slice(0, split));
        c.enqueue(bytes.slice(split));
        c.close();
      }
    });
    vi.stubGlobal('fetch', vi.fn(async () => new Response(body, { status: 200 })));
    await expect(invoke('search', {})).resolves.toEqual({ last_name: 'Öztürk' });
  });

  it('rejects with a string when the request itself fails', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await expect(invoke('connect', {})).rejects.toBe('Failed to fetch');
  });

  it('sends the token of the page address, and keeps it for later pages of the tab', async () => {
    const stored = new Map<string, string>();
    vi.stubGlobal('sessionStorage', {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => void stored.set(key, value)
    });
    for (const [search, expected] of [['?token=ab12', 'ab12'], ['', 'ab12']]) {
      vi.stubGlobal('location', { search });
      vi.resetModules();
      const fresh = await import('./invoke');
      const calls = fakeFetch(200, '1');
      await fresh.invoke('connect');
      expect((calls[0].init.headers as Record<string, string>)['X-Tallowick-Token']).toBe(expected);
    }
  });

  it('escapes the command name in the address', async () => {
    const calls = fakeFetch(200, '1');
    await invoke('a/b?c', {});
    expect(calls[0].url).toBe('/__invoke/a%2Fb%3Fc');
  });
});

describe('invoke over the window bridge', () => {
  it('prefers the bridge and passes {cmd, args}', async () => {
    const post = fakeBridge(async () => ({ count: 0 }));
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    await expect(invoke('connect', { x: 1 })).resolves.toEqual({ count: 0 });
    expect(post).toHaveBeenCalledWith({ cmd: 'connect', args: { x: 1 } });
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it.each([
    ['a plain string', 'not_connected', 'not_connected'],
    ['a JSON-encoded string', '"fm.exe is not running"', 'fm.exe is not running'],
    ['an Error', new Error('Command nope not found'), 'Command nope not found'],
    ['an error object holding JSON', { name: 'UnknownError', message: '"not_connected"' }, 'not_connected']
  ])('rejects with the error text when the bridge rejects with %s', async (_n, reason, expected) => {
    fakeBridge(async () => Promise.reject(reason));
    await expect(invoke('connect', {})).rejects.toBe(expected);
  });

  it('parses an answer given as JSON text, keeping the native key order', async () => {
    fakeBridge(async () => '{"count":5000,"build":{"version":"27.0.1+2494687"},"checks":{"a":true}}');
    const answer = await invoke<Record<string, unknown>>('connect', {});
    expect(Object.keys(answer)).toEqual(['count', 'build', 'checks']);
    expect(answer.count).toBe(5000);
    fakeBridge(async () => '"a string answer"');
    await expect(invoke('x', {})).resolves.toBe('a string answer');
    fakeBridge(async () => '{broken');
    await expect(invoke('x', {})).rejects.toBe('invalid answer from the window for x');
  });

  it('falls back to HTTP when the window has no tallowick handler', async () => {
    vi.stubGlobal('window', { webkit: { messageHandlers: {} } });
    const calls = fakeFetch(200, 'true');
    await expect(invoke('connect', {})).resolves.toBe(true);
    expect(calls).toHaveLength(1);
  });
});

describe('the host token', () => {
  function fakePage(search: string, stored: Record<string, string> = {}) {
    const storage = new Map(Object.entries(stored));
    const replaced: string[] = [];
    vi.stubGlobal('location', { search, href: `http://127.0.0.1:9/${search}` });
    vi.stubGlobal('sessionStorage', {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v)
    });
    vi.stubGlobal('history', {
      state: null,
      replaceState: (_s: unknown, _t: string, u: string) => replaced.push(u)
    });
    return { storage, replaced };
  }
  const sent = (init: RequestInit) => (init.headers as Record<string, string>)['X-Tallowick-Token'];

  it('takes the token from the address, keeps it for reloads and sends it with every call', async () => {
    const page = fakePage('?token=ab12cd');
    const calls = fakeFetch(200, 'null');
    await invoke('game_date');
    expect(sent(calls[0].init)).toBe('ab12cd');
    expect(page.storage.get('tallowick-token')).toBe('ab12cd');
    expect(page.replaced).toEqual(['/']);

    fakePage('', { 'tallowick-token': 'ab12cd' }); // the reloaded tab: address without the token
    const again = fakeFetch(200, 'null');
    await invoke('game_date');
    expect(sent(again[0].init)).toBe('ab12cd');
  });

  it('keeps the token in the address when the browser refuses session storage', async () => {
    const page = fakePage('?token=ab12cd');
    vi.stubGlobal('sessionStorage', {
      getItem: () => null,
      setItem: () => {
        throw new DOMException('refused', 'SecurityError');
      }
    });
    const calls = fakeFetch(200, 'null');
    await invoke('game_date');
    await invoke('game_date');
    expect(calls.map((c) => sent(c.init))).toEqual(['ab12cd', 'ab12cd']);
    expect(page.replaced).toEqual([]);
  });

  it('sends no token without one, and names the refusal', async () => {
    fakePage('');
    const calls = fakeFetch(403, '');
    await expect(invoke('connect')).rejects.toMatch(/refused connect/);
    expect(sent(calls[0].init)).toBeUndefined();
  });
});

describe('rejectionText', () => {
  it.each([
    [null, 'unknown error'],
    [{ code: 1 }, '{"code":1}'],
    ['"unterminated', '"unterminated'],
    ['"42"', '42']
  ])('turns %j into %j', (reason, expected) => {
    expect(rejectionText(reason)).toBe(expected);
  });
});
