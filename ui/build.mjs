// Bundles the page into dist/: index.html, app.js, app.css and icon.svg.
// The desktop shell embeds whatever dist/ holds, so the file names here are
// the ones index.html refers to.
import { build } from 'esbuild';
import { copyFile, mkdir, rm } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = `${here}dist`;

await rm(dist, { recursive: true, force: true });
await mkdir(dist, { recursive: true });
await build({
  absWorkingDir: here,
  entryPoints: [
    { in: 'src/main.jsx', out: 'app' },
    { in: 'styles.css', out: 'app' },
  ],
  outdir: dist,
  bundle: true,
  minify: true,
  // A classic deferred script: it needs no CORS answer from the shell's
  // custom scheme and also runs when the page is opened from a file.
  format: 'iife',
  target: ['es2020', 'safari15', 'chrome100'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  legalComments: 'eof',
  logLevel: 'warning',
});
await copyFile(`${here}index.html`, `${dist}/index.html`);
await copyFile(`${here}icon.svg`, `${dist}/icon.svg`);
