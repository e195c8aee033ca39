import { beforeEach, describe, expect, it, vi } from 'vitest';
import { neededRead, type WindowInput, type WindowRead } from './grid_window';

// The search answer: `limit` rows from `offset` of a result of `total` rows, released by hand.
type Held = { q: { offset: number; limit: number }; release: () => void; fail: (e: string) => void };
const held: Held[] = [];
let total = 0;
vi.mock('$lib/invoke', () => ({
  invoke: vi.fn(
    (_cmd: string, args: { q: { offset: number; limit: number } }) =>
      new Promise((resolve, reject) => {
        const { offset, limit } = args.q;
        const rows = Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => ({
          addr: offset + i,
          first_name: 'P',
          last_name: String(offset + i),
          birth: null
        }));
        held.push({ q: args.q, release: () => resolve({ total, rows }), fail: reject });
      })
  )
}));

const { PlayersState } = await import('$lib/state/players.svelte');

const rowHeight = 30;

// Runs the grid's loop the way the page does (a read whenever the rows it shows are missing,
// each answer applied before the next check) and returns the reads it made.
function settle(view: { scrollTop: number; viewportHeight: number; total: number }, start = { offset: 0, loaded: 0 }) {
  let state = { ...start };
  const reads: WindowRead[] = [];
  for (let turn = 0; turn < 10; turn++) {
    const read = neededRead({ ...view, rowHeight, ...state });
    if (!read) break;
    reads.push(read);
    state = { offset: read.offset, loaded: Math.max(0, Math.min(read.limit, view.total - read.offset)) };
  }
  return reads;
}

describe('the reads of the virtual grid', () => {
  it.each([
    ['a viewport taller than the window reads every visible row once', { scrollTop: 0, viewportHeight: 30 * 400, total: 10_000 }, [{ offset: 0, limit: 400 }]],
    ['a tall viewport in the middle reads from 30 rows above', { scrollTop: 30 * 5000, viewportHeight: 30 * 400, total: 10_000 }, [{ offset: 4970, limit: 430 }]],
    ['a result with fewer rows than fit is read once', { scrollTop: 0, viewportHeight: 30 * 400, total: 7 }, [{ offset: 0, limit: 120 }]],
    ['the very end of a long result is read once', { scrollTop: 30 * 9990, viewportHeight: 600, total: 10_000 }, [{ offset: 9960, limit: 120 }]]
  ])('%s', (_, view, expected) => {
    expect(settle(view)).toEqual(expected);
  });

  it('reads nothing when scrolling back inside the loaded window', () => {
    const loaded = { offset: 4970, loaded: 120 };
    for (const row of [4970, 5000, 5060]) {
      expect(settle({ scrollTop: 30 * row, viewportHeight: 600, total: 10_000 }, loaded)).toEqual([]);
    }
  });

  it('starts no read while the read in flight brings the visible rows, and one past it', () => {
    const base: WindowInput = { scrollTop: 30 * 5000, viewportHeight: 600, rowHeight, total: 10_000, offset: 0, loaded: 120 };
    const pending = { offset: 4970, limit: 120 };
    expect(neededRead({ ...base, pending })).toBeNull();
    expect(neededRead({ ...base, scrollTop: 30 * 5060, pending })).toBeNull();
    expect(neededRead({ ...base, scrollTop: 30 * 5080, pending })).toEqual({ offset: 5050, limit: 120 });
  });
});

describe('the window reads of the players state', () => {
  beforeEach(() => {
    held.length = 0;
    total = 10_000;
  });

  it('drops a stale answer and does not repeat the read in flight', async () => {
    const players = new PlayersState();
    const first = players.search(0, null);
    expect(players.pending).toEqual({ offset: 0, limit: 120 });
    await players.search(0, null); // the same window again: no second call
    expect(held).toHaveLength(1);
    const second = players.search(500, null);
    held[1].release();
    await second;
    held[0].release(); // the older answer arrives last
    await first;
    expect(players.offset).toBe(500);
    expect(players.rows[0].addr).toBe(500);
    expect(players.pending).toBeNull();
  });

  it('keeps the rows after a failed read, shows its error and forgets the read', async () => {
    const players = new PlayersState();
    const ok = players.search(0, null);
    held[0].release();
    await ok;
    const failing = players.search(900, null);
    held[1].fail('io_error');
    await expect(failing).rejects.toBe('io_error');
    expect([players.offset, players.rows.length, players.error, players.pending]).toEqual([0, 120, 'io_error', null]);
  });
});
