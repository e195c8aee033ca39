import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerWith, calls, type Answers } from '$lib/invoke_script';

vi.mock('$lib/invoke', () => import('$lib/invoke_script'));
let answers: Answers = {};

const { MainView } = await import('./main.svelte');

const status = (over: Record<string, unknown> = {}) => ({
  connected: true,
  same_session: true,
  pid: 10,
  started: 99,
  build: { version: '27.0.1+2494687', supported: true, supported_list: ['27.0.1+2494687'] },
  checks: { player_vtable: true, contract_vtable: true, date_cell: true },
  ...over
});

beforeEach(() => {
  answers = answerWith({
    connect: () => ({ count: 3, build: {}, checks: {}, auto_snapshot: { skipped: 'no_players' } }),
    connection_status: () => status(),
    game_date: () => ({ date: '2026-09-01', source: 'memory' }),
    search: () => ({ total: 1, rows: [{ addr: '0x1', first_name: 'A', last_name: 'B', uid: 4 }] }),
    team_names: () => ['Ajax']
  });
});

describe('the connect sequence', () => {
  it('connects, reads status and date, then the first page and teams', async () => {
    const view = new MainView();
    await view.connect('en');
    expect(calls).toEqual(['connect', 'connection_status', 'game_date', 'search', 'team_names']);
    expect(view.phase).toBe('ready');
    expect(view.playerCount).toBe(3);
    expect(view.session).toEqual({ pid: 10, started: 99 });
    expect(view.refDate).toBe('2026-09-01');
    expect(view.refSource).toBe('memory');
    expect(view.players.rows).toHaveLength(1);
    expect(view.teamNames).toEqual(['Ajax']);
    expect(view.autoSnapshot).toEqual({ skipped: 'no_players' });
    expect(view.stale || view.locked || view.writeBlocked).toBe(false);
  });

  // Either read may be the slow one: the other is asked meanwhile, and the grid waits for both.
  for (const slow of ['connection_status', 'game_date']) {
    it(`asks for the status and the date at once, and reads the grid after both, ${slow} answering last`, async () => {
      const answer = answers[slow];
      let release: () => void = () => {};
      answers[slow] = (args) => new Promise((r) => (release = () => r(answer(args))));
      const view = new MainView();
      const running = view.connect('en');
      await vi.waitFor(() => expect(calls).toEqual(['connect', 'connection_status', 'game_date']));
      await new Promise((r) => setTimeout(r, 0));
      expect(calls).not.toContain('search');
      release();
      await running;
      expect(calls).toEqual(['connect', 'connection_status', 'game_date', 'search', 'team_names']);
      expect(view.session).toEqual({ pid: 10, started: 99 });
      expect(view.players.settledFilter).toBe(view.players.filterKey('2026-09-01'));
    });
  }

  it('forgets the old game run while a new connect runs, so nothing can be undone against it', async () => {
    const view = new MainView();
    await view.connect('en');
    let release: (v: unknown) => void = () => {};
    answers.connect = () => new Promise((r) => (release = r));
    answers.connection_status = () => status({ pid: 11, started: 100 });
    const running = view.connect('en');
    expect(view.session).toBeNull();
    release({ count: 3, build: {}, checks: {} });
    await running;
    expect(view.session).toEqual({ pid: 11, started: 100 });
  });

  it('drops the old list\'s rows and a late answer for them once a new list is loaded', async () => {
    const view = new MainView();
    await view.connect('en');
    let late: (v: unknown) => void = () => {};
    answers.search = () => new Promise((r) => (late = r));
    const stale = view.players.search(120, null).catch(() => {});
    let rowsAtStatus = -1;
    answers.connection_status = () => ((rowsAtStatus = view.players.rows.length), status());
    answers.search = () => ({ total: 2, rows: [{ addr: '0x9' }, { addr: '0xa' }] });
    await view.connect('en');
    late({ total: 1, rows: [{ addr: '0x1' }] });
    await stale;
    expect(rowsAtStatus).toBe(0);
    expect(view.players.rows.map((r) => r.addr)).toEqual(['0x9', '0xa']);
    expect(view.players.total).toBe(2);
  });

  it('goes back to idle with the error text, keeping the previous rows and count', async () => {
    const view = new MainView();
    await view.connect('en');
    answers.connect = () => {
      throw 'unsupported_build';
    };
    await view.connect('en');
    expect(view.phase).toBe('idle');
    expect(view.errorText).toBe('This game version is not supported, writes are disabled.');
    expect(view.playerCount).toBe(3);
    expect(view.players.rows).toHaveLength(1);
  });

  it('fails on a failed first search but not on failed teams or status', async () => {
    answers.team_names = () => {
      throw 'x';
    };
    answers.connection_status = () => {
      throw 'y';
    };
    const view = new MainView();
    await view.connect('en');
    expect(view.phase).toBe('ready');
    expect(view.connStatus).toBeNull();
    expect(view.stale).toBe(false);
    answers.search = () => {
      throw 'not_connected';
    };
    await view.connect('en');
    expect(view.phase).toBe('idle');
    expect(view.errorText).toBe('not_connected');
  });

  it('never overwrites a date the user typed with a failed or dateless read', async () => {
    const view = new MainView();
    view.setUserRefDate('2027-01-15');
    answers.game_date = () => ({ date: null, source: 'none' });
    await view.connect('en');
    expect(view.refSource).toBe('user');
    expect(view.effectiveRefDate).toBe('2027-01-15');
    view.setUserRefDate('   ');
    expect(view.refSource).toBe('none');
  });
});

describe('the status poll', () => {
  it('turns a restarted game stale and then locked on another build', async () => {
    const view = new MainView();
    await view.connect('en');
    answers.connection_status = () => status({ same_session: false, build: null, checks: null });
    await view.pollStatus();
    expect(view.stale).toBe(true);
    expect(view.writeBlocked).toBe(true);
    expect(view.session).toEqual({ pid: 10, started: 99 }); // only connect changes the session
    answers.connection_status = () => status({ build: { version: '27.0.0', supported: false, supported_list: [] } });
    await view.pollStatus();
    expect(view.stale).toBe(false);
    expect(view.locked).toBe(true);
  });

  it('does not call while busy or not ready, and drops an answer that arrives after a write started', async () => {
    const view = new MainView();
    await view.pollStatus();
    expect(calls).toEqual([]);
    await view.connect('en');
    const kept = view.connStatus;
    answers.connection_status = () => {
      view.busy = true; // a write starts while the poll is on its way
      return status({ same_session: false });
    };
    await view.pollStatus();
    expect(view.connStatus).toBe(kept);
    calls.length = 0;
    await view.pollStatus();
    expect(calls).toEqual([]);
  });
});

describe('the pages’ player search', () => {
  it('clears every filter but the reference date, and opens only the row of the given address', async () => {
    const sent: Record<string, unknown>[] = [];
    answers.search = (args) => {
      sent.push(args.q as Record<string, unknown>);
      return { total: 2, rows: [{ addr: '0x1' }, { addr: '0x2', first_name: 'Z' }] };
    };
    const view = new MainView();
    view.players.query = { ...view.players.query, min_ca: 120, team: 'Ajax', text: 'old', sort_by: 'ca', desc: true };
    view.setUserRefDate('2026-09-01');
    view.page = 'analysis';
    await view.openPlayer('0x2', 'Z');
    expect(sent[0]).toMatchObject({ text: 'Z', min_ca: null, team: null, sort_by: 'name', desc: false, limit: 100, offset: 0, ref_date: '2026-09-01', attrs: [], free_agents_only: false });
    expect(view.page).toBe('players');
    expect(view.panelPlayer).toEqual({ addr: '0x2', first_name: 'Z' });
    view.page = 'dev';
    await view.openPlayer('0x9', 'Z');
    expect(view.page).toBe('dev');
  });
});

describe('the player panel', () => {
  const ann = { addr: '0x1', first_name: 'Ann', last_name: 'Lee', birth: '2001-02-03', club: null, uid: null, club_uid: null, ca: 120, pa: 130 };

  it('re-reads the selected player after a connect by name alone, and flags it when it is gone', async () => {
    const sent: Record<string, unknown>[] = [];
    let found = true;
    answers.search = (args) => {
      const q = args.q as Record<string, unknown>;
      sent.push(q);
      const fresh = { ...ann, addr: '0x9', ca: 125 };
      return q.text === 'Ann Lee' ? { total: 1, rows: found ? [{ ...ann, first_name: 'Annie', addr: '0x5' }, fresh] : [] } : { total: 0, rows: [] };
    };
    const view = new MainView();
    view.players.filter = { ...view.players.filter, minCa: 150, posValue: { ST: 20 } };
    view.panelPlayer = ann;
    await view.connect('en');
    const reread = sent.find((q) => q.text === 'Ann Lee');
    expect(reread).toMatchObject({ min_ca: null, position_min: null, position_mode: null, free_agents_only: false, attrs: [], sort_by: 'name', desc: false, limit: 500, offset: 0 });
    expect(view.panelPlayer).toMatchObject({ addr: '0x9', ca: 125 });
    expect(view.panelMissing).toBe(false);

    found = false;
    await view.connect('en');
    expect(view.panelMissing).toBe(true);
    expect(view.panelPlayer).toMatchObject({ addr: '0x9' });
  });

  it('drops a re-read answer once another player is selected, and prefers the loaded grid row', async () => {
    const view = new MainView();
    let release: (v: unknown) => void = () => {};
    answers.search = () => new Promise((r) => (release = r));
    view.panelPlayer = ann;
    const pending = view.rereadPanel();
    const bob = { ...ann, first_name: 'Bob' };
    view.panelPlayer = bob;
    release({ total: 0, rows: [] });
    await pending;
    expect(view.panelMissing).toBe(false);
    expect(view.panelPlayer).toMatchObject({ first_name: 'Bob' });

    answers.search = () => ({ total: 1, rows: [{ ...bob, addr: '0x7', ca: 140 }] });
    await view.players.search(0, null);
    expect(view.panelPlayer).toMatchObject({ addr: '0x7', ca: 140 });
    view.panel.notFound = true;
    expect(view.panelMissing).toBe(false);
    view.panelPlayer = null;
    expect(view.panelPlayer).toBeNull();
  });
});

describe('dialogs', () => {
  it('close to none, from the undo confirmation back to the journal, and never while busy', () => {
    const view = new MainView();
    view.dialog = 'undoConfirm';
    view.closeDialog();
    expect(view.dialog).toBe('journal');
    view.busy = true;
    view.closeDialog();
    expect(view.dialog).toBe('journal');
    view.busy = false;
    view.closeDialog();
    expect(view.dialog).toBe('none');
  });

  it('close a dialog asked to close while busy once busy ends, unless another took its place', () => {
    const view = new MainView();
    view.dialog = 'undoResult';
    view.busy = true;
    view.closeDialog();
    expect(view.dialog).toBe('undoResult');
    view.busy = false;
    expect(view.dialog).toBe('none');

    view.dialog = 'result';
    view.busy = true;
    view.closeDialog();
    view.dialog = 'journal';
    view.busy = false;
    expect(view.dialog).toBe('journal');
    view.busy = true;
    view.busy = false;
    expect(view.dialog).toBe('journal');
  });
});
