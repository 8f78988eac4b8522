import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startQuery, windowAddress, windowLabel, windowPosition } from '../src/lib/windows.js';
import { indexAfterClose, tabHtml } from '../src/lib/tabs.js';

test('a new window address carries server and path only with a server id', () => {
  assert.equal(windowAddress('s1', '/srv/my files'), 'index.html?server=s1&path=%2Fsrv%2Fmy+files');
  assert.equal(windowAddress('s1'), 'index.html?server=s1');
  assert.equal(windowAddress(undefined, '/srv'), 'index.html');
  assert.deepEqual(startQuery('?server=s1&path=%2Fsrv%2Fmy+files'), { server: 's1', path: '/srv/my files' });
  assert.deepEqual(startQuery(''), { server: null, path: null });
});

test('a new window opens 40 logical pixels right of and below its opener', () => {
  assert.deepEqual(windowPosition({ x: 200, y: 160 }, 2), { x: 140, y: 120 });
  assert.deepEqual(windowPosition(null, 2), { x: 40, y: 40 });
  assert.deepEqual(windowPosition({ x: 200, y: 160 }, undefined), { x: 40, y: 40 });
  assert.equal(windowLabel(1700000000000, 3), 'w-1700000000000-3');
});

test('closing the active tab shows its right neighbour, else the new last, else home', () => {
  assert.equal(indexAfterClose(1, 2), 1); // middle of three
  assert.equal(indexAfterClose(2, 2), 1); // last of three
  assert.equal(indexAfterClose(0, 0), -1); // the only tab
});

test('a tab shows its server escaped', () => {
  const html = tabHtml({ name: '<i>x', user: 'u', host: 'h&' }, 2, true);
  assert.match(html, /class="tab active" data-i="2" tabindex="0" title="u@h&amp;"/);
  assert.match(html, /<span>&lt;i&gt;x<\/span>/);
  assert.match(html, /data-close title="Kapat"/);
});
