// Lays out the packaged component tree the application ships beside its
// executable: relay/ and tidewharf-bridge/ copied from a component tree
// (without node_modules and .git, which the host never copies either), and
// the manifest tidewharf-bundle.json that says which versions they are.
//
//   node make-bundle.mjs SOURCE_COMPONENTS_DIR OUTPUT_BUNDLED_DIR
//
// A component's hash is SHA-256 over its files in byte order of their
// relative paths ("/"-separated): for each file its path, a NUL, its size in
// decimal, a NUL, then its contents. So a renamed, moved or changed file
// changes the hash, and the same tree always gives the same one.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const components = [
  { key: 'relay', dir: 'relay' },
  { key: 'bridge', dir: 'tidewharf-bridge' },
];
const skipped = new Set(['node_modules', '.git']);

function filesOf(root, relative = '') {
  const out = [];
  for (const entry of fs.readdirSync(path.join(root, relative), { withFileTypes: true })) {
    const child = relative ? `${relative}/${entry.name}` : entry.name;
    if (entry.isDirectory()) {
      if (!skipped.has(entry.name)) out.push(...filesOf(root, child));
    } else {
      out.push(child);
    }
  }
  return out;
}

function byBytes(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

function hashOf(root, files) {
  const hash = createHash('sha256');
  for (const file of files) {
    const contents = fs.readFileSync(path.join(root, file));
    hash.update(file);
    hash.update('\0');
    hash.update(String(contents.length));
    hash.update('\0');
    hash.update(contents);
  }
  return `sha256-${hash.digest('hex')}`;
}

function packageOf(root) {
  try {
    const meta = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
    const text = (value) => (typeof value === 'string' ? value : null);
    return { name: text(meta.name), version: text(meta.version) };
  } catch {
    return null;
  }
}

function main([source, output]) {
  if (!source || !output) {
    console.error('usage: node make-bundle.mjs SOURCE_COMPONENTS_DIR OUTPUT_BUNDLED_DIR');
    process.exit(2);
  }
  // A fresh tree each time, so files removed from the source go away too.
  fs.rmSync(output, { recursive: true, force: true });
  const manifest = { schemaVersion: 1, generatedAt: new Date().toISOString() };
  for (const { key, dir } of components) {
    const from = path.join(source, dir);
    const files = filesOf(from).sort(byBytes);
    for (const file of files) {
      const target = path.join(output, dir, file);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.copyFileSync(path.join(from, file), target);
      fs.chmodSync(target, fs.statSync(path.join(from, file)).mode & 0o777);
    }
    manifest[key] = { package: packageOf(from), hash: hashOf(from, files) };
  }
  fs.writeFileSync(path.join(output, 'tidewharf-bundle.json'), `${JSON.stringify(manifest, null, 2)}\n`);
}

main(process.argv.slice(2));
