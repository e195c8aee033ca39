// startup.ts — the start-up update check: reads the application version and asks the updater
// whether a newer release exists; a newer one becomes the frame's found update, which shows the
// update notice. The frame starts it without waiting; a failure only writes to the console.
import type { MainView } from '$lib/state/main.svelte';
import { startupCheck } from './flow.svelte';
import { shellUpdater, type UpdateShell } from './shell';

export async function startupUpdateCheck(view: MainView, shell: UpdateShell = shellUpdater()): Promise<void> {
  const { version, found } = await startupCheck(shell);
  if (version !== null) view.appVersion = version;
  if (found) view.foundUpdate = found;
}
