// Bundles the page into dist/: index.html, assets/index.js, assets/index.css.
// The backend embeds dist/ into the binary, so nothing is fetched from the network.
import { build } from 'esbuild';
import { mkdir, copyFile } from 'node:fs/promises';

const out = new URL('./dist/', import.meta.url);
await mkdir(new URL('assets/', out), { recursive: true });
await build({
  entryPoints: { index: 'src/main.js' },
  bundle: true,
  format: 'esm',
  target: 'es2020',
  minify: true,
  sourcemap: false,
  outdir: 'dist/assets',
  loader: { '.css': 'css' },
  logLevel: 'warning',
});
await copyFile(new URL('./index.html', import.meta.url), new URL('index.html', out));
