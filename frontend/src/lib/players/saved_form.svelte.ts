// saved_form.svelte.ts — what the saved-filters dialog keeps between openings: the name field,
// the pasted text and whether the paste area is shown. Created once by the main page; the dialog's
// notices, errors and questions are its own and start empty at each opening.
export class SavedFiltersForm {
  name = $state('');
  paste = $state('');
  pasteOpen = $state(false);
}
