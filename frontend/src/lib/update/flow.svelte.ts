// flow.svelte.ts — the update dialog's record and its transitions: check, the update gate
// (busy, staged edits), download progress, install and restart, and the error record. The
// dialog component renders it; the frame's start-up check uses `startupCheck`. Only the
// methods write the record.
import { isNewerVersion as isNewer } from '$lib/version';
import { classifyUpdateError, type UpdateErrorKey } from './update';
import type { DownloadEvent, UpdateOffer, UpdateShell } from './shell';

export type UpdatePhase =
  | 'idle' | 'checking' | 'up_to_date' | 'available' | 'downloading' | 'installing' | 'error';

export interface UpdateRecord {
  phase: UpdatePhase;
  downloaded: number;
  total: number | null;
  version?: string;
  notes?: string;
  error?: UpdateErrorKey;
  detail?: string;
}

const IDLE: UpdateRecord = { phase: 'idle', downloaded: 0, total: null };
const RUNNING: UpdatePhase[] = ['checking', 'downloading', 'installing'];

// The start-up check: the application version, then the updater's check; an offer newer than
// the version is the found update. Failures go to the console and find nothing.
export async function startupCheck(
  shell: UpdateShell
): Promise<{ version: string | null; found: UpdateOffer | null }> {
  let version: string | null = null;
  try {
    version = await shell.version();
    const offer = await shell.check();
    return { version, found: offer && isNewer(offer.version, version) ? offer : null };
  } catch (e) {
    console.error('startup update check failed', e);
    return { version, found: null };
  }
}

export class UpdateFlow {
  #record = $state.raw<UpdateRecord>(IDLE);
  #offer = $state.raw<UpdateOffer | null>(null);

  constructor(
    private readonly shell: UpdateShell,
    private readonly currentVersion: string,
    private readonly onfound: (offer: UpdateOffer | null) => void = () => {}
  ) {}

  get record(): UpdateRecord {
    return this.#record;
  }
  get offer(): UpdateOffer | null {
    return this.#offer;
  }
  // A check, download or install runs: the dialog cannot be closed and its buttons rest.
  get running(): boolean {
    return RUNNING.includes(this.#record.phase);
  }
  // The Update button shows with an offer while available, or in error with a version.
  get updateShown(): boolean {
    const r = this.#record;
    return this.#offer !== null && (r.phase === 'available' || (r.phase === 'error' && !!r.version));
  }

  // Step 1: a found update shows at once; else `autocheck` checks; else the record stays idle.
  open(pending: UpdateOffer | null, autocheck: boolean) {
    if (pending) {
      this.#offer = pending;
      this.#record = { ...IDLE, phase: 'available', version: pending.version, notes: pending.body };
    } else if (autocheck) {
      void this.check();
    }
  }

  async check() {
    if (this.running) return;
    this.#record = { ...IDLE, phase: 'checking' };
    try {
      const offer = await this.shell.check();
      if (offer && isNewer(offer.version, this.currentVersion)) {
        this.#offer = offer;
        this.onfound(offer);
        this.#record = { ...IDLE, phase: 'available', version: offer.version, notes: offer.body };
      } else {
        this.#offer = null;
        this.onfound(null);
        this.#record = { ...IDLE, phase: 'up_to_date' };
      }
    } catch (e) {
      console.error('update check failed', e);
      const detail = String(e);
      this.#record = { ...IDLE, phase: 'error', error: classifyUpdateError(detail, false), detail };
    }
  }

  // The Update button: nothing while `busy`; a confirmation first when edits are staged.
  press(busy: boolean, stagedCount: number): 'blocked' | 'confirm' | 'started' {
    if (busy || this.running) return 'blocked';
    if (stagedCount > 0) return 'confirm';
    void this.update(busy);
    return 'started';
  }

  async update(busy: boolean) {
    const offer = this.#offer;
    if (!offer || busy || this.running) return;
    const kept = { version: this.#record.version ?? offer.version, notes: this.#record.notes ?? offer.body };
    this.#record = { ...IDLE, phase: 'downloading', ...kept };
    const onEvent = (e: DownloadEvent) => {
      const r = this.#record;
      if (e.event === 'Started') {
        const length = e.data?.contentLength;
        this.#record = { ...r, phase: 'downloading', downloaded: 0, total: length ? length : null };
      } else if (e.event === 'Progress') {
        this.#record = { ...r, downloaded: r.downloaded + (e.data?.chunkLength ?? 0) };
      } else if (e.event === 'Finished') {
        this.#record = { ...r, phase: 'installing' };
      }
    };
    try {
      await this.shell.downloadAndInstall(offer, onEvent);
    } catch (e) {
      console.error('update install failed', e);
      const r = this.#record;
      const after = r.phase === 'installing' || r.downloaded > 0;
      const detail = String(e);
      this.#record = { ...IDLE, phase: 'error', error: classifyUpdateError(detail, after), detail, ...kept };
      return;
    }
    this.#record = { ...this.#record, phase: 'installing' };
    try {
      await this.shell.restart();
    } catch (e) {
      // A restart replaces the program, so the call usually ends with the connection; only the
      // program's own refusal ("restart failed: …") is an error. The update stays installed.
      const detail = String(e);
      if (!detail.startsWith('restart failed')) return;
      console.error('update install failed', e);
      this.#record = { ...IDLE, phase: 'error', error: 'update_install', detail, ...kept };
    }
  }
}
