// settings.svelte.ts — the display settings kept in the web view's local storage: language,
// theme and row density. Read once at start-up (unknown values fall back to the defaults), written
// when the user picks one; storage failures are ignored and the current value stays in effect.
// The theme is also applied by the start page's own script before the first paint.
import type { Lang } from '$lib/messages';

export type Theme = 'gece' | 'tahta';
export type Density = 'compact' | 'comfortable';

export const rowHeights: Record<Density, number> = { compact: 26, comfortable: 32 };

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage refused: the value stays in effect for this run
  }
}

export class Settings {
  #lang = $state<Lang>('en');
  #theme = $state<Theme>('gece');
  #density = $state<Density>('comfortable');

  get lang() {
    return this.#lang;
  }
  get theme() {
    return this.#theme;
  }
  get density() {
    return this.#density;
  }
  get rowHeight() {
    return rowHeights[this.#density];
  }

  // Reads the three stored settings and applies theme and density to the document.
  load(): void {
    const lang = read('lang');
    if (lang === 'en' || lang === 'tr') this.#lang = lang;
    const theme = read('theme');
    if (theme === 'gece' || theme === 'tahta') this.#theme = theme;
    this.#density = read('density') === 'compact' ? 'compact' : 'comfortable';
    this.#apply();
  }

  setLang(lang: Lang): void {
    this.#lang = lang;
    write('lang', lang);
    this.#apply();
  }

  setTheme(theme: Theme): void {
    this.#theme = theme;
    write('theme', theme);
    this.#apply();
  }

  setDensity(density: Density): void {
    this.#density = density;
    write('density', density);
    this.#apply();
  }

  #apply(): void {
    if (typeof document === 'undefined') return;
    const root = document.documentElement;
    root.dataset.theme = this.#theme;
    root.lang = this.#lang;
    root.style.setProperty('--row-h', `${rowHeights[this.#density]}px`);
  }
}
