import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock('$lib/invoke', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    if (!answer) throw `not_implemented: ${cmd}`;
    return answer(args);
  })
}));

const { MainView } = await import('$lib/state/main.svelte');
const { JournalState } = await import('./journal.svelte');

const entry = (id: number, over: Record<string, unknown> = {}) => ({
  id, session_id: 's1', ts: 100, first_name: 'A', last_name: 'B', birth: '2000-01-01', attr: 'pace',
  field_kind: 'attr', field: '', old_raw: 60, new_raw: 75, status: 'applied', proc_pid: 10, proc_started: 99,
  ...over
});
const entries = [entry(1), entry(2, { field_kind: 'contract_field', field: 'wage', attr: 'wage' })];
const status = { connected: true, same_session: true, pid: 10, started: 99, build: { supported: true }, checks: {} };

beforeEach(() => {
  calls.length = 0;
  answers = {
    connect: () => ({ count: 1 }),
    connection_status: () => status,
    game_date: () => ({ date: null, source: 'none' }),
    search: () => ({ total: 0, rows: [] }),
    team_names: () => [],
    journal_list: () => entries,
    undo: () => ({ restored: [{ id: 1 }], conflicts: [], failed: [], groups: [] }),
    contract_undo: () => ({ restored: [{ id: 2 }] })
  };
});

async function connected() {
  const view = new MainView();
  await view.connect('en');
  const journal = new JournalState(view);
  await journal.open('en');
  calls.length = 0;
  return { view, journal };
}

const sent = () => calls.map(([cmd]) => cmd);

describe('the confirmed undo', () => {
  it('sends undo, then contract_undo, and shows the sums of both answers', async () => {
    const { view, journal } = await connected();
    journal.select([2, 1]);
    await journal.confirm('en');
    expect(calls.slice(0, 2)).toEqual([
      ['undo', { entryIds: [1], confirmed: true }],
      ['contract_undo', { entryIds: [2], confirmed: true }]
    ]);
    expect(journal.result?.restored).toEqual([{ id: 1 }, { id: 2 }]);
    expect(view.dialog).toBe('undoResult');
    expect(view.busy).toBe(false);
  });

  it('reads the panel player’s contract again when one of its contract entries was restored', async () => {
    answers.contract_get = () => ({ linked: false });
    const { view, journal } = await connected();
    const row = { addr: 5, first_name: 'A', last_name: 'B', birth: '2000-01-01' };
    view.panelPlayer = row as never;
    journal.select([1]);
    await journal.confirm('en');
    expect(sent()).not.toContain('contract_get');
    journal.select([2]);
    await journal.confirm('en');
    expect(sent()).toContain('contract_get');
  });

  it('shows what undo restored and what contract_undo failed, and reads the restored players and the contract again', async () => {
    answers.contract_undo = () => {
      throw 'game_not_running';
    };
    const restoredRow = { addr: 5, first_name: 'A', last_name: 'B', birth: '2000-01-01', attrs: [12] };
    answers.refresh_players = () => ({ players: [restoredRow], auto_snapshot: null });
    answers.contract_get = () => ({ linked: false });
    const { view, journal } = await connected();
    view.panelPlayer = { ...restoredRow, attrs: [15] } as never;
    journal.select([1, 2]);
    await journal.confirm('en');
    expect(view.dialog).toBe('undoResult');
    expect(journal.result?.restored).toEqual([{ id: 1 }]);
    expect(journal.result?.failed.map((f) => f.id)).toEqual([2]);
    expect(sent()).toEqual(['undo', 'contract_undo', 'refresh_players', 'contract_get', 'journal_list']);
    expect(calls[2][1]).toEqual({ identities: [{ first_name: 'A', last_name: 'B', birth: '2000-01-01' }] });
    expect(view.panelPlayer).toEqual(restoredRow);
  });

  // A conflict means the game moved on and a failed write leaves the byte unknown: the player is
  // read again either way, with the panel's contract, and the entry keeps its written mark.
  const notRestored: [string, Record<string, unknown>][] = [
    ['conflicts', { restored: [], conflicts: [{ id: 1, expected_raw: 75, current_raw: 60 }], failed: [], groups: [] }],
    ['fails', { restored: [], conflicts: [], failed: [{ id: 1, reason: 'read_back_mismatch' }], groups: [] }]
  ];
  for (const [outcome, answer] of notRestored) {
    it(`reads the player again and keeps the mark when every entry ${outcome}`, async () => {
      answers.undo = () => answer;
      const fresh = { addr: 5, first_name: 'A', last_name: 'B', birth: '2000-01-01', attrs: [12] };
      answers.refresh_players = () => ({ players: [fresh], auto_snapshot: null });
      answers.contract_get = () => ({ linked: false });
      const { view, journal } = await connected();
      view.panelPlayer = { ...fresh, attrs: [15] } as never;
      view.writtenMarks = new Set(['A|B|2000-01-01|pace']);
      journal.select([1]);
      await journal.confirm('en');
      expect(view.dialog).toBe('undoResult');
      expect(sent()).toEqual(['undo', 'refresh_players', 'contract_get', 'journal_list']);
      expect(calls[1][1]).toEqual({ identities: [{ first_name: 'A', last_name: 'B', birth: '2000-01-01' }] });
      expect(view.panelPlayer).toEqual(fresh);
      expect([...view.writtenMarks]).toEqual(['A|B|2000-01-01|pace']);
    });
  }

  it('reads the panel player’s contract again when one of its contract entries conflicts', async () => {
    answers.contract_undo = () => ({ conflicts: [{ id: 2, expected_raw: 75, current_raw: 60 }] });
    answers.refresh_players = () => ({ players: [{ addr: 5, first_name: 'A', last_name: 'B', birth: '2000-01-01' }] });
    answers.contract_get = () => ({ linked: false });
    const { view, journal } = await connected();
    view.panelPlayer = { addr: 5, first_name: 'A', last_name: 'B', birth: '2000-01-01' } as never;
    view.writtenMarks = new Set(['A|B|2000-01-01|c:wage']);
    journal.select([2]);
    await journal.confirm('en');
    expect(sent()).toEqual(['contract_undo', 'refresh_players', 'contract_get', 'journal_list']);
    expect([...view.writtenMarks]).toEqual(['A|B|2000-01-01|c:wage']);
  });

  it('reads the panel player’s contract once when his contract entry failed and the read of the players missed him', async () => {
    answers.contract_undo = () => ({ failed: [{ id: 2, reason: 'not_linked: contract vtable mismatch' }] });
    answers.refresh_players = () => ({ players: [] });
    answers.contract_get = () => ({ linked: false });
    const { view, journal } = await connected();
    view.panelPlayer = { addr: 5, first_name: 'A', last_name: 'B', birth: '2000-01-01' } as never;
    journal.select([2]);
    await journal.confirm('en');
    expect(sent()).toEqual(['contract_undo', 'refresh_players', 'connect', 'connection_status', 'search', 'contract_get', 'journal_list']);
  });

  it('falls back to connect and a new read of the window when the game misses a restored player', async () => {
    answers.refresh_players = () => ({ players: [] });
    const { journal } = await connected();
    journal.select([1]);
    await journal.confirm('en');
    expect(sent()).toEqual(['undo', 'refresh_players', 'connect', 'connection_status', 'search', 'journal_list']);
  });

  it('stays on the confirmation with the error when nothing was restored', async () => {
    answers.undo = () => {
      throw 'some_failure';
    };
    const { view, journal } = await connected();
    journal.select([1, 2]);
    await journal.confirm('en');
    expect(view.dialog).toBe('undoConfirm');
    expect(view.dialogError).toBe('some_failure');
    expect(sent()).toEqual(['undo']);
  });

  it('sends nothing without a known game session', async () => {
    const { view, journal } = await connected();
    view.session = null;
    journal.select([1]);
    await journal.confirm('en');
    expect(calls).toEqual([]);
    expect(view.dialog).toBe('undoConfirm');
  });
});

describe('undo of an apply from the write result', () => {
  it('selects the apply’s applied entries, and nothing while one of them waits for a settle', async () => {
    const apply = [entry(3, { apply_id: 'a1' }), entry(4, { apply_id: 'a1', status: 'undone' }), entry(5, { apply_id: 'a1' })];
    answers.journal_list = () => apply;
    const { view, journal } = await connected();
    view.dialog = 'none';
    await journal.undoApply('a1');
    expect(journal.selection).toEqual([3, 5]);
    expect(view.dialog).toBe('undoConfirm');

    answers.journal_list = () => [...apply.slice(0, 2), { ...apply[2], pending: true }];
    journal.selection = [];
    view.dialog = 'none';
    await journal.undoApply('a1');
    expect([...journal.waiting]).toEqual([5]);
    expect(journal.selection).toEqual([]);
    expect(view.dialog).toBe('none');
  });
});

describe('opening the journal', () => {
  it('reads the status again when connected without a known session, so this run can be undone', async () => {
    answers.connection_status = () => {
      throw 'busy';
    };
    const view = new MainView();
    await view.connect('en');
    expect(view.session).toBeNull();
    answers.connection_status = () => status;
    const journal = new JournalState(view);
    calls.length = 0;
    await journal.open('en');
    expect(sent()).toEqual(['connection_status', 'journal_list']);
    expect(journal.block.session).toEqual({ pid: 10, started: 99 });
    expect(view.dialog).toBe('journal');
  });
});
