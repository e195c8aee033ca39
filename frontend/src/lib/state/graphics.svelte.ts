// graphics.svelte.ts — the graphics status the frame keeps, the image state every image reads,
// and the status poll: graphics_status once a second while images are enabled and the index is
// being built, stopping at the first ready answer or the first failure.
import { invoke } from '$lib/invoke';
import { nextImageState, type GraphicsStatus, type ImageState } from '$lib/images';

const pollMs = 1000;

export class Graphics {
  #status = $state.raw<GraphicsStatus | null>(null);
  #image = $state.raw<ImageState>({ enabled: false, ready: false, key: 0 });
  #error = $state('');
  #timer: ReturnType<typeof setTimeout> | null = null;
  #stopped = false;

  get status() {
    return this.#status;
  }
  get image() {
    return this.#image;
  }
  // The text of the last failed graphics_status call, until a status arrives.
  get error() {
    return this.#error;
  }

  // Keeps a received status (from the poll or from graphics_set) and schedules the next poll
  // while the index is being built.
  accept(status: GraphicsStatus): void {
    this.#image = nextImageState(this.#image, status);
    this.#status = status;
    this.#error = '';
    this.#cancel();
    if (!this.#stopped && status.enabled && !status.ready) {
      this.#timer = setTimeout(() => void this.poll(), pollMs);
    }
  }

  // One graphics_status call; a failure is ignored and schedules nothing.
  async poll(): Promise<void> {
    try {
      this.accept(await invoke<GraphicsStatus>('graphics_status'));
    } catch (e) {
      this.#error = String(e); // the chain stops until the next trigger
    }
  }

  // Ends the chain for good (the view is destroyed).
  stop(): void {
    this.#stopped = true;
    this.#cancel();
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
