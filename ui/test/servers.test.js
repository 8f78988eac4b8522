import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cardHtml,
  formSubmission,
  oomHtml,
  sidebarEntryHtml,
  statusDotHtml,
} from '../src/lib/servers.js';

const web = { id: 'a1', name: 'web', host: '10.0.0.5', port: 2222, user: 'deploy', auth: 'password' };
const up = (oomCount, oomLast = null, extra = {}) => ({ online: true, oomCount, oomLast, ...extra });

test('status mark: spinner while unknown, loading or connecting; else the dot', () => {
  const spinner = /class="spinner" aria-label="yükleniyor"/;
  assert.match(statusDotHtml(undefined, false), spinner);
  assert.match(statusDotHtml('loading', false), spinner);
  assert.match(statusDotHtml(up(0), true), spinner);
  assert.match(statusDotHtml(up(0), false), /class="dot on" title="Çevrimiçi"/);
  assert.match(statusDotHtml({ ...up(0), online: false }, false), /class="dot off" title="Çevrimdışı"/);
});

test('out-of-memory line of a card', () => {
  const cases = [
    [undefined, ''],
    ['loading', ''],
    [{ online: false, oomCount: null, oomLast: null, error: 'connection refused' },
      '<span class="muted" title="connection refused">bilinmiyor</span>'],
    [up(null), '<span class="muted" title="">bilinmiyor</span>'],
    [up(0), '<span class="muted">OOM yok</span>'],
    [up(3, 'Out of memory: Killed process 42 (java)'),
      '<span class="badge">OOM 3</span> <span class="muted">(son: Out of memory: Killed process 42 (java))</span>'],
    [up(2, ''), '<span class="badge">OOM 2</span>'],
  ];
  for (const [status, html] of cases) assert.equal(oomHtml(status), html, JSON.stringify(status));
});

test('sidebar badge only for a loaded, non-zero count', () => {
  const badge = /<span class="badge" title="OOM">/;
  assert.match(sidebarEntryHtml(web, { status: up(3) }), badge);
  for (const status of [undefined, 'loading', up(0), up(null)]) {
    assert.doesNotMatch(sidebarEntryHtml(web, { status }), badge, JSON.stringify(status));
  }
  const entry = sidebarEntryHtml(web, { status: up(0), active: true });
  assert.match(entry, /class="srv active"/);
  assert.match(entry, /title="deploy@10\.0\.0\.5:2222"/);
  assert.match(entry, /data-edit/);
  assert.match(entry, /data-del/);
});

test('a connecting card reads Bağlanıyor… in place of its status', () => {
  assert.match(cardHtml(web, { status: up(3, 'x'), connecting: true }), /<div class="card-status">Bağlanıyor…<\/div>/);
});

test('outside values are shown literally, never as markup', () => {
  const evil = { id: '"><img src=x onerror=alert(1)>', name: '<b>&x', host: 'h"<', port: 22, user: "u'&" };
  const status = up(1, '<script>boom</script>', {});
  for (const html of [sidebarEntryHtml(evil, { status }), cardHtml(evil, { status }),
    oomHtml({ online: false, oomCount: null, oomLast: null, error: '"><script>' })]) {
    assert.doesNotMatch(html, /<img|<script|<b>&x|title=""><|data-id=""/);
  }
  assert.match(cardHtml(evil, { status }), /data-id="&quot;&gt;&lt;img src=x onerror=alert\(1\)&gt;"/);
  assert.match(cardHtml(evil, { status }), /<b>&lt;b&gt;&amp;x<\/b>/);
});

test('form submission: checks, the record sent and the password argument', () => {
  const base = { name: ' web ', host: ' 10.0.0.5 ', port: '2222', user: ' deploy ', auth: 'password', password: '', keyPath: '~/.ssh/old' };
  const need = { error: 'Sunucu, port ve kullanıcı gerekli.' };
  const cases = [
    ['host of spaces only', { host: '   ' }, undefined, need],
    ['empty user', { user: ' ' }, undefined, need],
    ['port 0', { port: '0' }, undefined, need],
    ['port 65536', { port: '65536' }, undefined, need],
    ['empty port', { port: '' }, undefined, need],
    ['key without a path', { auth: 'key', keyPath: '  ' }, undefined, { error: 'Anahtar dosyası seçin.' }],
    ['new server, empty name takes the host', { name: '  ' }, undefined,
      { server: { id: '', name: '10.0.0.5', host: '10.0.0.5', port: 2222, user: 'deploy', auth: 'password' }, password: undefined }],
    ['edited password server, empty field keeps the stored password', {}, 'a1',
      { server: { id: 'a1', name: 'web', host: '10.0.0.5', port: 2222, user: 'deploy', auth: 'password' }, password: undefined }],
    ['password sent untrimmed', { password: ' s3cret ' }, 'a1',
      { server: { id: 'a1', name: 'web', host: '10.0.0.5', port: 2222, user: 'deploy', auth: 'password' }, password: ' s3cret ' }],
    ['key server sends its trimmed path and no password', { auth: 'key', keyPath: ' ~/.ssh/id_ed25519 ', password: 'x' }, 'a1',
      { server: { id: 'a1', name: 'web', host: '10.0.0.5', port: 2222, user: 'deploy', auth: 'key', keyPath: '~/.ssh/id_ed25519' }, password: undefined }],
    ['switching to agent drops the key path', { auth: 'agent', password: 'x' }, 'a1',
      { server: { id: 'a1', name: 'web', host: '10.0.0.5', port: 2222, user: 'deploy', auth: 'agent' }, password: undefined }],
  ];
  for (const [what, change, id, expected] of cases) {
    assert.deepEqual(formSubmission({ ...base, ...change }, id), expected, what);
  }
});
