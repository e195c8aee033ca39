import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerWith, calls, type Answers } from '$lib/invoke_script';

vi.mock('$lib/invoke', () => import('$lib/invoke_script'));
let answers: Answers = {};

const { MainView } = await import('$lib/state/main.svelte');
const { refreshWritten } = await import('./editing.svelte');

const ann = { first_name: 'Ann', last_name: 'Lee', birth: '2001-02-03' };
const row = (over: Record<string, unknown> = {}) => ({ addr: '0x1', ...ann, club: null, uid: 1, club_uid: null, ca: 120, pa: 150, ...over });
const status = (pid: number) => ({ connected: true, same_session: true, pid, started: pid * 10, build: null, checks: null });

beforeEach(() => {
  answers = answerWith({
    connection_status: () => status(10),
    search: () => ({ total: 1, rows: [row({ ca: 130 })] })
  });
});

describe('the refresh of written players', () => {
  it('puts the refreshed rows in place and into the panel, and reads the panel player\'s contract once', async () => {
    const view = new MainView();
    await view.players.search(0, null);
    view.panelPlayer = view.players.rows[0];
    answers.refresh_players = () => ({ players: [row({ ca: 140 })], auto_snapshot: null });
    answers.contract_get = () => ({ linked: true, contract: { start: '2025-07-01', end: '2028-06-30', wage: 5_000, clauses: [] } });
    expect(await refreshWritten(view, [ann], 'en')).toBe(true);
    expect(calls).toEqual(['search', 'refresh_players', 'contract_get']);
    expect(view.players.rows[0].ca).toBe(140);
    expect(view.panelPlayer?.ca).toBe(140);
    expect(view.contracts.usable?.wage).toBe(5_000);
  });

  it('reads no contract when the panel shows another player', async () => {
    const view = new MainView();
    await view.players.search(0, null);
    view.panelPlayer = row({ first_name: 'Bob', uid: 2 });
    answers.refresh_players = () => ({ players: [row({ ca: 140 })], auto_snapshot: null });
    expect(await refreshWritten(view, [ann], 'en')).toBe(false);
    expect(calls).toEqual(['search', 'refresh_players']);
    expect(view.panelPlayer?.first_name).toBe('Bob');
  });

  it('falls back to connect when a player is missing, then reads session, status, grid and contract again', async () => {
    const view = new MainView();
    view.session = { pid: 10, started: 100 };
    view.panelPlayer = row();
    answers.refresh_players = () => ({ players: [] });
    answers.connect = () => ({ count: 1 });
    answers.connection_status = () => status(22);
    answers.contract_get = () => ({ linked: false });
    expect(await refreshWritten(view, [ann], 'en')).toBe(true);
    expect(calls).toEqual(['refresh_players', 'connect', 'connection_status', 'search', 'contract_get']);
    expect(view.session).toEqual({ pid: 22, started: 220 });
    expect(view.panelPlayer?.ca).toBe(130);
  });

  it('stops quietly when the fallback connect fails', async () => {
    const view = new MainView();
    view.session = { pid: 10, started: 100 };
    answers.refresh_players = () => {
      throw 'fm.exe is not running';
    };
    answers.connect = () => {
      throw 'fm.exe is not running';
    };
    expect(await refreshWritten(view, [ann], 'en')).toBe(false);
    expect(calls).toEqual(['refresh_players', 'connect']);
    expect(view.session).toEqual({ pid: 10, started: 100 });
  });
});

describe('an edit-pack import', () => {
  it('merges the staged edits in answer order and keeps the report with the replaced count', () => {
    const view = new MainView();
    view.editing.stage({ ...ann, attr: 'pace', display: 15 }, 10);
    const report = { matched: 1, not_found: 1, ambiguous: 0, staged: 2, unchanged: 0, rejected: 0, items: [] };
    view.editing.acceptImport({
      staged: [
        { edit: { ...ann, attr: 'pace', display: 16 }, before: 10 },
        { edit: { ...ann, attr: 'flair', display: 9 }, before: 8 }
      ],
      report
    });
    expect(view.editing.list.map((s) => `${s.edit.attr}=${s.edit.display}`)).toEqual(['pace=16', 'flair=9']);
    expect(view.editing.imported).toEqual({ report, replaced: 1 });
  });
});

describe('a failed grid read', () => {
  it('keeps the rows, shows the error, and clears it with the next good read', async () => {
    const view = new MainView();
    await view.players.search(0, null);
    answers.search = () => {
      throw 'invalid query: max_ca';
    };
    await expect(view.players.search(0, null)).rejects.toBe('invalid query: max_ca');
    expect(view.players.error).toBe('invalid query: max_ca');
    expect(view.players.rows).toHaveLength(1);
    answers.search = () => ({ total: 0, rows: [] });
    await view.players.search(0, null);
    expect(view.players.error).toBe('');
  });
});
