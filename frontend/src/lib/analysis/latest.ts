// latest.ts — a request counter: each request takes the next number, and only the newest one may
// store its answer, its error or the end of its loading state.
export class Latest {
  #n = 0;
  next(): number {
    return ++this.#n;
  }
  is(n: number): boolean {
    return n === this.#n;
  }
}
