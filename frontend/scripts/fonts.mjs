// fonts.mjs STATIC_DIR — copies the interface's two variable fonts from their npm packages into
// STATIC_DIR/fonts under fixed names (one Latin and one extended-Latin file per family, each
// serving every weight) and writes STATIC_DIR/fonts/fonts.css with their 14 faces. Run before
// `vite build`, which copies the static folder into the output; the fonts are never committed
// (static/fonts is ignored). A file is written only when its content changed, so an unchanged
// font does not make the build run again. Both families are under the SIL Open Font License 1.1.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);
const out = join(process.argv[2] ?? 'static', 'fonts');
mkdirSync(out, { recursive: true });

function put(path, bytes) {
  if (existsSync(path) && Buffer.compare(readFileSync(path), Buffer.from(bytes)) === 0) return;
  writeFileSync(path, bytes);
}

const latin =
  'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,' +
  'U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD';
const latinExt =
  'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,' +
  'U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C4,U+2113,U+2C60-2C7F,U+A720-A7FF';

const families = [
  {
    family: 'IBM Plex Sans',
    stretch: '100%',
    weights: [400, 500, 600, 700],
    pkg: '@fontsource-variable/ibm-plex-sans',
    source: 'ibm-plex-sans',
    target: 'IBMPlexSans'
  },
  {
    family: 'JetBrains Mono',
    weights: [400, 500, 600],
    pkg: '@fontsource-variable/jetbrains-mono',
    source: 'jetbrains-mono',
    target: 'JetBrainsMono'
  }
];

let css = '/* IBM Plex Sans and JetBrains Mono, SIL Open Font License 1.1 */\n';
for (const f of families) {
  const files = join(dirname(require.resolve(`${f.pkg}/package.json`)), 'files');
  for (const subset of ['latin', 'latin-ext']) {
    put(join(out, `${f.target}-${subset}.woff2`), readFileSync(join(files, `${f.source}-${subset}-wght-normal.woff2`)));
  }
  for (const weight of f.weights) {
    for (const [subset, range] of [['latin', latin], ['latin-ext', latinExt]]) {
      css +=
        `@font-face{font-family:'${f.family}';font-style:normal;font-weight:${weight};` +
        (f.stretch ? `font-stretch:${f.stretch};` : '') +
        `font-display:swap;src:url(/fonts/${f.target}-${subset}.woff2) format('woff2');` +
        `unicode-range:${range}}\n`;
    }
  }
}
put(join(out, 'fonts.css'), css);
