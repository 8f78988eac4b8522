// Bundles the page into dist/: index.html, assets/index-<hash>.js, assets/index-<hash>.css.
// The backend embeds dist/ into the binary, so nothing is fetched from the network.
import { build } from 'esbuild';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { basename } from 'node:path';
import { bundleOptions } from './bundle-options.mjs';

const out = new URL('./dist/', import.meta.url);
await rm(out, { recursive: true, force: true });
await mkdir(new URL('assets/', out), { recursive: true });
const result = await build({
  entryPoints: { index: 'src/main.js' },
  entryNames: '[name]-[hash]',
  bundle: true,
  format: 'esm',
  ...bundleOptions,
  sourcemap: false,
  outdir: 'dist/assets',
  loader: { '.css': 'css' },
  metafile: true,
  logLevel: 'warning',
});

// The document names the content-hashed files, so a new build never meets a stale cache.
const outputs = Object.keys(result.metafile.outputs).map((p) => basename(p));
const script = outputs.find((name) => name.endsWith('.js'));
const style = outputs.find((name) => name.endsWith('.css'));
const template = await readFile(new URL('./index.html', import.meta.url), 'utf8');
await writeFile(new URL('index.html', out), template.replace('%SCRIPT%', script).replace('%STYLE%', style));
