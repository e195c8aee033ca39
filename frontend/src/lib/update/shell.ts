// shell.ts — the four shell operations the update flow uses, through `invoke` and within the
// configuration's grant: the application version, the updater's check, its download-and-install
// with progress events, and the restart.
import { invoke, type Args } from '$lib/invoke';
import { invokeWithChannel } from '$lib/channel';
import type { UpdateOffer as FoundUpdate } from '$lib/state/main.svelte';

// The updater's offer; the frame keeps it as its found update.
export interface UpdateOffer extends FoundUpdate {
  id: number;
  version: string;
  body: string;
  current_version?: string;
  date?: string;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdateShell {
  version(): Promise<string>;
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(offer: UpdateOffer, onEvent: (e: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

type Invoke = <T>(cmd: string, args?: Args) => Promise<T>;

export function shellUpdater(call: Invoke = invoke as Invoke): UpdateShell {
  return {
    version: () => call<string>('plugin:app|version'),
    check: () => call<UpdateOffer | null>('plugin:updater|check'),
    downloadAndInstall: (offer, onEvent) =>
      invokeWithChannel<void>('plugin:updater|download_and_install', { id: offer.id }, 'onEvent',
        (m) => onEvent(m as DownloadEvent), { call }),
    restart: () => call<void>('plugin:process|restart')
  };
}
