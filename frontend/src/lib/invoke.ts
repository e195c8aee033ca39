// invoke.ts — the one boundary between the interface and the native program. Every command call
// goes through `invoke`; nothing else talks to the host.
//
// Two transports, chosen per call:
//  - inside the desktop window, the window's script-message bridge
//    `window.webkit.messageHandlers.tallowick.postMessage({cmd, args})`, whose promise resolves
//    with the command's JSON value or rejects with its error string;
//  - in a plain browser against the headless host, POST "/__invoke/<cmd>" with the JSON arguments
//    as the body and the host's per-run token in the header "X-Tallowick-Token": 200 carries the
//    JSON value, 400 the JSON error string.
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

// The headless host's token: read once from the page's address ("/?token=..."), kept in
// sessionStorage so that reloads and other paths of the same tab still have it.
const TOKEN_KEY = 'tallowick-token';
const hostToken: string | null = (() => {
  try {
    const fromAddress = new URLSearchParams(globalThis.location?.search ?? '').get('token');
    if (fromAddress) globalThis.sessionStorage?.setItem(TOKEN_KEY, fromAddress);
    return fromAddress || (globalThis.sessionStorage?.getItem(TOKEN_KEY) ?? null);
  } catch {
    return null; // storage refused: the cookie the page received may still carry the token
  }
})();

async function viaHttp<T>(cmd: string, args: Args): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/__invoke/${encodeURIComponent(cmd)}`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        ...(hostToken ? { 'X-Tallowick-Token': hostToken } : {})
      },
      body: JSON.stringify(args)
    });
  } catch (e) {
    throw rejectionText(e);
  }
  const body = await response.text();
  if (response.status === 200) {
    try {
      return JSON.parse(body) as T;
    } catch {
      throw `invalid answer from the host for ${cmd}`;
    }
  }
  if (response.status === 400) throw rejectionText(body);
  throw `host answered ${response.status} for ${cmd}`;
}

export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const b = bridge();
  if (!b) return viaHttp<T>(cmd, args);
  try {
    return (await b.postMessage({ cmd, args })) as T;
  } catch (e) {
    throw rejectionText(e);
  }
}
