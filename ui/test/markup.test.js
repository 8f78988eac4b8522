import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, noticeText, menuPosition, icons, svgIcon, strokeIcon } from '../src/lib/markup.js';

test('escapeHtml replaces the five markup characters and nothing else', () => {
  assert.equal(escapeHtml(`<img src=x onerror="a('&')">`), '&lt;img src=x onerror=&quot;a(&#39;&amp;&#39;)&quot;&gt;');
  assert.equal(escapeHtml('&amp;'), '&amp;amp;'); // escaping twice shows the text literally
  assert.equal(escapeHtml('ğüşİ ok'), 'ğüşİ ok');
  assert.equal(escapeHtml(42), '42');
});

test('noticeText: texts as they are, errors by message, other values as JSON', () => {
  assert.equal(noticeText('<b>x</b>'), '<b>x</b>');
  assert.equal(noticeText(new Error('connection refused')), 'connection refused');
  assert.equal(noticeText({ online: false, oomCount: null }), '{"online":false,"oomCount":null}');
  assert.equal(noticeText(undefined), 'undefined');
});

test('menuPosition keeps the menu 4 px inside the window', () => {
  assert.deepEqual(menuPosition(10, 20, 200, 300, 1200, 760), { left: 10, top: 20 });
  assert.deepEqual(menuPosition(1199, 759, 200, 300, 1200, 760), { left: 996, top: 456 });
});

test('icons are 16 × 16 hidden images; line icons share one stroke style', () => {
  for (const [name, markup] of Object.entries(icons)) {
    assert.match(markup, /^<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"[ >]/, name);
  }
  assert.equal(
    strokeIcon('M4 4l8 8'),
    '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><path d="M4 4l8 8"/></svg>',
  );
  assert.equal(icons.close, strokeIcon('M4 4l8 8M12 4l-8 8'));
  assert.equal(svgIcon('<g/>'), '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><g/></svg>');
  assert.match(icons.folder, /fill="var\(--folder\)".*fill="var\(--folder-front\)"/);
  assert.match(icons.link, /stroke="var\(--accent\)" stroke-width="1.3"/);
});
