// connection.svelte.ts — the state of the connect action: whether a call runs, and its last
// answer or rejection text. Only `connect` writes it.
import { invoke } from '$lib/invoke';

export type Outcome = { kind: 'answer'; text: string } | { kind: 'error'; text: string };

export class Connection {
  #busy = $state(false);
  #outcome = $state.raw<Outcome | null>(null);

  get busy() {
    return this.#busy;
  }

  get outcome() {
    return this.#outcome;
  }

  async connect() {
    if (this.#busy) return;
    this.#busy = true;
    try {
      const answer = await invoke<unknown>('connect', {});
      this.#outcome = { kind: 'answer', text: JSON.stringify(answer, null, 2) };
    } catch (e) {
      this.#outcome = { kind: 'error', text: String(e) };
    } finally {
      this.#busy = false;
    }
  }
}
