// The front end is a single client-side page: SvelteKit prerenders the empty shell of "/" and
// the page renders in the web view. The output folder "build" is embedded into the program.
//
// Content-Security-Policy: SvelteKit writes it into the page as a meta tag, with the hash of its
// own inline start script; the hash of the theme script of app.html is computed here from the
// template, so both inline scripts run and nothing else inline does. The embedding step copies
// the hashes into the program, which sends the same policy as a header (with frame-ancestors,
// which a meta tag cannot carry).
import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';

const template = readFileSync(new URL('./src/app.html', import.meta.url), 'utf8');
const themeScript = /<script>([\s\S]*?)<\/script>/.exec(template)?.[1];
if (themeScript === undefined) throw new Error('app.html has no theme script');
const themeHash = `sha256-${createHash('sha256').update(themeScript, 'utf8').digest('base64')}`;

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    paths: { relative: false },
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, precompress: false, strict: true }),
    csp: {
      mode: 'hash',
      directives: {
        'default-src': ['none'],
        'script-src': ['self', themeHash],
        'style-src': ['self'],
        'style-src-attr': ['unsafe-inline'],
        'img-src': ['self'],
        'font-src': ['self'],
        'connect-src': ['self'],
        'object-src': ['none'],
        'frame-src': ['none'],
        'base-uri': ['none'],
        'form-action': ['none']
      }
    }
  }
};

export default config;
