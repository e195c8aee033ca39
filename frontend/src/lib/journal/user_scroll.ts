// user_scroll.ts — whether a scroll that the list did not make itself is under way in a scrolling
// element: the keys' and the wheel's smooth scrolls, a drag of the scroll bar, the browser's own
// bringing of the focus into view. A web view ends its smooth scroll the moment a script sets the
// offset (WebKitGTK where the scroll is, Chromium a few lines short of it), so a list that puts
// itself back at its place when lines measured on the way move it must leave such a scroll alone
// and follow it instead. A scroll counts as under way from its scroll event until a frame has
// gone by without one; the list's own offsets, set through `set`, do not count, and end any
// scroll under way (the web view has just ended it).

// Frames without a scroll event after which a scroll is over.
const quietFrames = 2;

export class UserScroll {
  #own = NaN; // the offset the list set last, until its scroll event came
  #quiet = quietFrames; // frames drawn since the last scroll the list did not make
  #frame = 0;

  // Called with the offset at each scroll event of the element.
  seen(top: number): void {
    const own = Math.abs(top - this.#own) < 1;
    this.#own = NaN;
    if (own) return;
    this.#quiet = 0;
    if (!this.#frame) this.#frame = requestAnimationFrame(this.#tick);
  }

  get underWay(): boolean {
    return this.#quiet < quietFrames;
  }

  // Sets the element's offset as the list's own.
  set(el: HTMLElement, top: number): void {
    el.scrollTop = top;
    this.#own = el.scrollTop;
    this.stop();
  }

  // Forgets any scroll under way (the element leaves the page).
  stop(): void {
    cancelAnimationFrame(this.#frame);
    this.#frame = 0;
    this.#quiet = quietFrames;
  }

  #tick = () => {
    this.#frame = ++this.#quiet < quietFrames ? requestAnimationFrame(this.#tick) : 0;
  };
}
