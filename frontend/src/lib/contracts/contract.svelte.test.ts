import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerWith, calls, type Answers } from '$lib/invoke_script';

vi.mock('$lib/invoke', () => import('$lib/invoke_script'));
let answers: Answers = {};

const { MainView } = await import('$lib/state/main.svelte');
type View = InstanceType<typeof MainView>;

const ann = { first_name: 'Ann', last_name: 'Lee', birth: '2001-02-03' };
const row = (wage: number) => ({ addr: '0x1', ...ann, club: null, uid: 1, club_uid: null, wage });
const contract = (wage: number) => ({ linked: true, contract: { start: '2025-07-01', end: '2028-06-30', wage, clauses: [] } });
const wageEdit = { identity: ann, field: 'wage', value: 163_121 };
const removal = { identity: ann, field: 'clause:min_release_fee#0', value: null, op: 'remove' as const };

// The two ways a contract_apply is sent from the panel: the staged write and a clause removal.
const ways: [string, (view: View) => Promise<void>, object][] = [
  [
    'write',
    (view) => {
      view.contracts.stage(wageEdit, '107921', 107_921);
      return view.contracts.write(view, 'en');
    },
    wageEdit
  ],
  [
    'clause removal',
    (view) => {
      view.contracts.removal = { edit: removal, item: { edit: removal, resolved: true, op: 'remove', old_bytes: 'aa', sig: 'bb' } };
      return view.contracts.confirmRemoval(view, 'en');
    },
    removal
  ]
];

// A view whose grid holds the player at the old wage, shown in the panel.
async function shown(): Promise<View> {
  const view = new MainView();
  await view.players.search(0, null);
  view.panelPlayer = view.players.rows[0];
  calls.length = 0;
  return view;
}

beforeEach(() => {
  answers = answerWith({
    connection_status: () => ({ connected: true, same_session: true, pid: 10, started: 100, build: null, checks: null }),
    search: () => ({ total: 1, rows: [row(107_921)] }),
    refresh_players: () => ({ players: [row(163_121)], auto_snapshot: null }),
    contract_get: () => contract(163_121)
  });
});

describe('after a contract_apply', () => {
  for (const [way, send, edit] of ways) {
    it(`reads the player's row again, then the contract once, after a ${way} that applied`, async () => {
      answers.contract_apply = () => ({ applied: [{ edit }], skipped: [], failed: [] });
      const view = await shown();
      await send(view);
      expect(calls).toEqual(['contract_apply', 'refresh_players', 'contract_get']);
      expect(view.players.rows[0].wage).toBe(163_121);
      expect(view.panelPlayer?.wage).toBe(163_121);
      expect(view.contracts.usable?.wage).toBe(163_121);
      expect(view.dialog).toBe('cresult');
    });

    // The game moved the value since the preview: the screen takes the game's value, not the one
    // the preview saw.
    it(`reads the player's row again, then the contract once, after a ${way} that applied nothing`, async () => {
      answers.contract_apply = () => ({ applied: [], skipped: [{ edit, reason: 'stale_or_mismatch: value changed since preview' }], failed: [] });
      const view = await shown();
      await send(view);
      expect(calls).toEqual(['contract_apply', 'refresh_players', 'contract_get']);
      expect(view.players.rows[0].wage).toBe(163_121);
      expect(view.panelPlayer?.wage).toBe(163_121);
      expect(view.contracts.usable?.wage).toBe(163_121);
    });
  }

  it('falls back to connect and a new read of the window when the game misses the written player', async () => {
    answers.contract_apply = () => ({ applied: [{ edit: wageEdit }], skipped: [], failed: [] });
    answers.refresh_players = () => ({ players: [] });
    answers.connect = () => ({ count: 1 });
    const view = await shown();
    answers.search = () => ({ total: 1, rows: [row(163_121)] });
    await ways[0][1](view);
    expect(calls).toEqual(['contract_apply', 'refresh_players', 'connect', 'connection_status', 'search', 'contract_get']);
    expect(view.players.rows[0].wage).toBe(163_121);
  });
});
