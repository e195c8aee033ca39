import { beforeEach, describe, expect, it, vi } from 'vitest';
import { aheadRead, neededRead, type WindowInput, type WindowRead } from './grid_window';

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

describe('the window read ahead while scrolling', () => {
  // 20 visible rows; the loaded window is rows 1000 to 1119.
  const at = (first: number, direction: number, offset = 1000, total = 10_000): WindowInput & { direction: number } =>
    ({ scrollTop: 30 * first, viewportHeight: 600, rowHeight, total, offset, loaded: Math.min(120, total - offset), direction });

  it.each([
    ['down: the window that takes over when the last loaded row comes into view', at(1030, 1), { offset: 1070, limit: 120 }],
    ['up: the window that takes over when the first loaded row leaves the top', at(1030, -1), { offset: 930, limit: 120 }],
    ['still: nothing', at(1030, 0), null],
    ['down at the end of the result: nothing', at(9900, 1, 9880), null],
    ['up at the top: nothing', at(10, -1, 0), null],
    ['visible rows not loaded: nothing (their own read comes first)', at(3000, 1), null]
  ])('%s', (_, input, expected) => {
    expect(aheadRead(input)).toEqual(expected);
  });

  it('reads ahead a window that holds the visible rows at the moment they leave the loaded ones', () => {
    const down = aheadRead(at(1030, 1)) as WindowRead;
    const firstMissing = 1000 + 120 - 20 + 1; // the last visible row is the first one not loaded
    expect(neededRead({ ...at(firstMissing, 1), pending: null })).not.toBeNull();
    expect(firstMissing >= down.offset && firstMissing + 20 <= down.offset + down.limit).toBe(true);
    const up = aheadRead(at(1030, -1)) as WindowRead;
    expect(999 >= up.offset && 999 + 20 <= up.offset + up.limit).toBe(true);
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

  it('takes the window read ahead at once, for the same query only', async () => {
    const players = new PlayersState();
    const first = players.search(0, null);
    held[0].release();
    await first;
    const ahead = players.readAhead(70);
    expect(held).toHaveLength(2);
    expect(held[1].q.offset).toBe(70);
    held[1].release();
    await ahead;
    expect(players.takeAhead(190, 210)).toBe(false); // past the window read ahead
    expect(players.takeAhead(150, 170)).toBe(true);
    expect([players.offset, players.rows[0].addr, held.length]).toEqual([70, 70, 2]);
    // A read of another query forgets the window read ahead.
    const again = players.readAhead(140);
    held[2].release();
    await again;
    players.filter = { ...players.filter, text: 'x' };
    const other = players.search(0, null);
    expect(players.takeAhead(150, 170)).toBe(false);
    held[3].release();
    await other;
    expect(players.takeAhead(150, 170)).toBe(false);
  });
});
