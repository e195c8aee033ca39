// player_request.svelte.ts — one request about the shown player, as the panel's fair-wage and
// projection sections make it: its answer, its error text and its loading state. Only the newest
// request may store anything, so a slow answer for a player no longer shown is dropped.
import { Latest } from './latest';

export class PlayerRequest<T> {
  answer = $state.raw<T | null>(null);
  error = $state('');
  loading = $state(false);
  #latest = new Latest();

  // Forgets the answer and drops whatever request is still running.
  reset(): void {
    this.#latest.next();
    this.answer = null;
    this.error = '';
    this.loading = false;
  }

  // Starts a request; `errorText` turns its failure into the text shown.
  async load(call: () => Promise<T>, errorText: (error: unknown) => string): Promise<void> {
    const n = this.#latest.next();
    this.loading = true;
    try {
      const answer = await call();
      if (this.#latest.is(n)) this.answer = answer;
    } catch (e) {
      if (this.#latest.is(n)) this.error = errorText(e);
    } finally {
      if (this.#latest.is(n)) this.loading = false;
    }
  }
}
