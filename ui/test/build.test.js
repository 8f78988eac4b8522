import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';

const ui = new URL('../', import.meta.url);

test('the page declares Turkish as its language', async () => {
  const html = await readFile(new URL('index.html', ui), 'utf8');
  assert.match(html, /<html lang="tr">/);
});

test('the built document loads the hashed script, then the style sheet, both present', async () => {
  execFileSync(process.execPath, ['build.mjs'], { cwd: ui });
  const html = await readFile(new URL('dist/index.html', ui), 'utf8');
  const refs = [...html.matchAll(/(?:src|href)="\/assets\/(index-[A-Z0-9]+\.(js|css))"/g)];
  assert.deepEqual(refs.map((m) => m[2]), ['js', 'css']);
  const files = await readdir(new URL('dist/assets/', ui));
  assert.deepEqual(files.sort(), refs.map((m) => m[1]).sort());
  const css = await readFile(new URL(`dist/assets/${refs[1][1]}`, ui), 'utf8');
  assert.ok(css.startsWith(':root'), 'the page rules come first');
  assert.ok(css.indexOf('.xterm-helpers') > css.indexOf('.drag-ghost'), 'the terminal library follows');
});
