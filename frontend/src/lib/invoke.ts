// invoke.ts — the one boundary between the interface and the native program. Every command call
// goes through `invoke`; nothing else talks to the host.
//
// Two transports, chosen per call:
//  - inside the desktop window, the window's script-message bridge
//    `window.webkit.messageHandlers.tallowick.postMessage({cmd, args})`, whose promise resolves
//    with the command's answer as JSON text (parsed here, so objects keep the native key order)
//    or rejects with its error string;
//  - in a plain browser against the headless host, POST "/__invoke/<cmd>" with the JSON arguments
//    as the body and the run's token (from the address the host printed, kept for the tab in
//    session storage) in the header X-Tallowick-Token: 200 carries the JSON value, 400 the JSON
//    error string, 403 a missing or wrong token.
//
// A call resolves with the command's answer or rejects with a string (an error code such as
// "not_connected", a code with a detail, or an English text). It never rejects with anything
// else, so callers can show or compare `String(reason)` directly. No retry, no time-out.

export type Args = Record<string, unknown>;

interface Bridge {
  postMessage(message: { cmd: string; args: Args }): Promise<unknown>;
}

function bridge(): Bridge | undefined {
  const w = (globalThis as { window?: { webkit?: { messageHandlers?: Record<string, unknown> } } })
    .window;
  const handler = w?.webkit?.messageHandlers?.tallowick as Bridge | undefined;
  return handler && typeof handler.postMessage === 'function' ? handler : undefined;
}

const tokenKey = 'tallowick-token';

// The host's per-run token: taken from the page address ("?token=…") when it has one, kept in
// session storage so that a reload of the tab still carries it, and then dropped from the visible
// address. The header is the only way the host accepts it (it sets no cookie): when the browser
// refuses session storage the token stays in the address, so later calls and reloads still find
// it. Null when there is none (inside the window the bridge needs none).
export function hostToken(): string | null {
  const g = globalThis as { location?: Location; sessionStorage?: Storage; history?: History };
  let fromUrl: string | null = null;
  try {
    fromUrl = g.location ? new URLSearchParams(g.location.search).get('token') : null;
  } catch {
    fromUrl = null;
  }
  if (fromUrl) {
    let kept = false;
    try {
      if (g.sessionStorage) {
        g.sessionStorage.setItem(tokenKey, fromUrl);
        kept = true;
      }
    } catch {
      // storage refused: the address keeps the token
    }
    if (kept) {
      try {
        const url = new URL(g.location!.href);
        url.searchParams.delete('token');
        g.history?.replaceState(g.history.state, '', url.pathname + url.search + url.hash);
      } catch {
        // the address keeps the token
      }
    }
    return fromUrl;
  }
  try {
    return g.sessionStorage?.getItem(tokenKey) ?? null;
  } catch {
    return null;
  }
}

// Turns whatever a transport rejected with into the error string. A JSON-encoded string
// ("\"not_connected\"", as the window's bridge sends it) is unwrapped; an Error gives its message.
export function rejectionText(reason: unknown): string {
  let text: string;
  if (typeof reason === 'string') text = reason;
  else if (reason instanceof Error) text = reason.message;
  else if (typeof (reason as { message?: unknown } | null)?.message === 'string')
    text = (reason as { message: string }).message; // a DOMException from another realm
  else if (reason === undefined || reason === null) text = 'unknown error';
  else {
    try {
      text = JSON.stringify(reason);
    } catch {
      text = String(reason);
    }
  }
  if (text.startsWith('"')) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed === 'string') return parsed;
    } catch {
      // not JSON after all: keep the text as it stands
    }
  }
  return text;
}

// The answer's body as text, decoded piece by piece as it arrives. The browser's own text() decodes
// a body whole in one task once it has all of it: for a journal of 50,000 rows (some 17 MB) that
// task alone holds the page for a quarter of a second.
async function bodyText(response: Response): Promise<string> {
  if (!response.body) return response.text();
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const parts: string[] = [];
  for (let read = await reader.read(); !read.done; read = await reader.read()) parts.push(decoder.decode(read.value, { stream: true }));
  parts.push(decoder.decode());
  return parts.join('');
}

async function viaHttp<T>(cmd: string, args: Args): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = hostToken();
  if (token) headers['X-Tallowick-Token'] = token;
  let response: Response;
  try {
    response = await fetch(`/__invoke/${encodeURIComponent(cmd)}`, {
      method: 'POST',
      headers,
      body: JSON.stringify(args)
    });
  } catch (e) {
    throw rejectionText(e);
  }
  let body: string;
  try {
    body = await bodyText(response);
  } catch (e) {
    throw rejectionText(e);
  }
  if (response.status === 200) {
    try {
      return JSON.parse(body) as T;
    } catch {
      throw `invalid answer from the host for ${cmd}`;
    }
  }
  if (response.status === 400) throw rejectionText(body);
  if (response.status === 403)
    throw `the host refused ${cmd}: open the address it printed, with its token`;
  throw `host answered ${response.status} for ${cmd}`;
}

export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const b = bridge();
  if (!b) return viaHttp<T>(cmd, args);
  let answer: unknown;
  try {
    answer = await b.postMessage({ cmd, args });
  } catch (e) {
    throw rejectionText(e);
  }
  if (typeof answer !== 'string') return answer as T;
  try {
    return JSON.parse(answer) as T;
  } catch {
    throw `invalid answer from the window for ${cmd}`;
  }
}
