// startup.ts — the start-up update check: reads the application version and asks the updater
// whether a newer release exists. The frame starts it without waiting; a failure only writes to
// the console. The updater's calls are filled in with the update dialog.
import type { MainView } from '$lib/state/main.svelte';

export async function startupUpdateCheck(view: MainView): Promise<void> {
  void view;
}
