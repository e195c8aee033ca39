// channel.ts — calls into the shell's plug-ins that report progress. The call carries a channel
// `{channel: id}` under the argument key the plug-in names; the shell queues the plug-in's
// messages, each with a running index, and this module fetches them with
// "plugin:channel|fetch" every `pollMs` while the call runs, then until the channel's end.
// Messages reach `onMessage` strictly in index order: one that arrives early waits for its
// predecessors, and the end (the index after the last message) closes the channel once all
// before it were delivered. The call settles only after its channel has closed, so every
// progress message is handled before the caller sees the answer.
import { invoke, type Args } from '$lib/invoke';

type Invoke = <T>(cmd: string, args?: Args) => Promise<T>;

interface FetchAnswer {
  messages: { index: number; message: unknown }[];
  end: number | null;
}

let nextChannelId = 1;

// Delivers messages in index order, holding back those that arrive early.
export class OrderedChannel {
  #next = 0;
  #early = new Map<number, unknown>();
  #end: number | null = null;
  constructor(private readonly onMessage: (message: unknown) => void) {}

  push(index: number, message: unknown) {
    if (index < this.#next || this.closed) return;
    this.#early.set(index, message);
    while (this.#early.has(this.#next)) {
      const m = this.#early.get(this.#next);
      this.#early.delete(this.#next);
      this.#next += 1;
      this.onMessage(m);
    }
  }

  finish(end: number) {
    this.#end = end;
  }

  get closed(): boolean {
    return this.#end !== null && this.#next >= this.#end;
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function invokeWithChannel<T>(
  cmd: string,
  args: Args,
  channelKey: string,
  onMessage: (message: unknown) => void,
  { call = invoke as Invoke, pollMs = 100 }: { call?: Invoke; pollMs?: number } = {}
): Promise<T> {
  const id = nextChannelId++;
  const channel = new OrderedChannel(onMessage);
  let settled = false;
  const result = call<T>(cmd, { ...args, [channelKey]: { channel: id } }).finally(() => {
    settled = true;
  });
  result.catch(() => {}); // awaited below; no unhandled rejection meanwhile
  // A failing fetch (the program is restarting, say) stops the polling; the call decides.
  for (let failures = 0; !channel.closed && failures < 3; ) {
    try {
      const answer = await call<FetchAnswer>('plugin:channel|fetch', { channel: id });
      for (const m of answer.messages) channel.push(m.index, m.message);
      if (answer.end !== null) channel.finish(answer.end);
      failures = 0;
    } catch {
      failures += 1;
    }
    if (channel.closed) break;
    if (settled && failures > 0) break;
    await sleep(pollMs);
  }
  return result;
}
