// The front end is a single client-side page: SvelteKit prerenders the empty shell of "/" and
// the page renders in the web view. The output folder "build" is embedded into the program.
import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    paths: { relative: false },
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, precompress: false, strict: true })
  }
};

export default config;
