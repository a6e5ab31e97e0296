// Bundles the page into dist/: index.html, app.js, app.css, qr.js and icon.svg.
// The desktop shell embeds whatever dist/ holds, so the file names here are
// the ones index.html refers to.
// With --if-stale nothing is done while dist/ is newer than every input.
import { build } from 'esbuild';
import { copyFile, mkdir, readdir, rm, stat } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = `${here}dist`;
const inputs = ['index.html', 'icon.svg', 'styles.css', 'build.mjs', 'package-lock.json'];

async function newestInput() {
  const sources = (await readdir(`${here}src`, { recursive: true })).map((entry) => `src/${entry}`);
  const times = await Promise.all([...inputs, ...sources].map(async (file) => (await stat(`${here}${file}`)).mtimeMs));
  return Math.max(...times);
}

async function isFresh() {
  try {
    const built = await stat(`${dist}/index.html`);
    return built.mtimeMs >= (await newestInput());
  } catch {
    return false;
  }
}

if (!(process.argv.includes('--if-stale') && (await isFresh()))) {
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
  // The QR library on its own, fetched when the page first draws a code
  // (src/qr.js): a third of the script the page would otherwise parse
  // before its first call to the host.
  await build({
    absWorkingDir: here,
    entryPoints: [{ in: 'src/qr-library.js', out: 'qr' }],
    outdir: dist,
    bundle: true,
    minify: true,
    format: 'iife',
    globalName: 'TidewharfQrLibrary',
    target: ['es2020', 'safari15', 'chrome100'],
    legalComments: 'eof',
    logLevel: 'warning',
  });
  await copyFile(`${here}icon.svg`, `${dist}/icon.svg`);
  // Written last: its time stamp marks the whole build as done.
  await copyFile(`${here}index.html`, `${dist}/index.html`);
}
