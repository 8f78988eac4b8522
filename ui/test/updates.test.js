import { test } from 'node:test';
import assert from 'node:assert/strict';
import { downloadPercent, notesText, takesOffer, updateBarHtml } from '../src/lib/updates.js';

const pending = { version: '0.2.0', body: 'notes' };

test('update bar by state', () => {
  assert.equal(updateBarHtml({ pending: null }), '');
  const ready = updateBarHtml({ pending });
  assert.match(ready, /^<span class="grow">Brackmoor 0\.2\.0 hazır<\/span>/);
  assert.deepEqual([...ready.matchAll(/data-act="(\w+)">([^<]+)/g)].map((m) => [m[1], m[2]]),
    [['install', 'Güncelle'], ['notes', 'Notlar'], ['skip', 'Atla']]);
  assert.equal(updateBarHtml({ pending, downloading: true, percent: null }),
    '<span>İndiriliyor…</span><progress max="100"></progress>');
  assert.equal(updateBarHtml({ pending, downloading: true, percent: 25 }),
    '<span>İndiriliyor %25</span><progress max="100" value="25"></progress>');
  assert.match(updateBarHtml({ pending, installed: true }), /Brackmoor 0\.2\.0 kuruldu.*data-act="restart">Yeniden başlat/);
  assert.doesNotMatch(updateBarHtml({ pending: { version: '<img src=x>' } }), /<img/);
});

test('download percentage: pieces of 250, 250 and 500 of 1000; unknown size stays indeterminate', () => {
  let received = 0;
  const shown = [250, 250, 500].map((n) => downloadPercent((received += n), 1000));
  assert.deepEqual(shown, [25, 50, 100]);
  assert.equal(downloadPercent(500, 0), null);
  assert.equal(downloadPercent(1500, 1000), 100);
});

test('a silent check ignores the skipped version; a manual one takes it', () => {
  assert.equal(takesOffer(true, '0.2.0', '0.2.0'), false);
  assert.equal(takesOffer(true, '0.2.1', '0.2.0'), true);
  assert.equal(takesOffer(false, '0.2.0', '0.2.0'), true);
  assert.equal(takesOffer(true, '0.2.0', null), true);
});

test('release notes text', () => {
  assert.equal(notesText('  fixes\n'), 'fixes');
  for (const body of ['  ', undefined, null]) assert.equal(notesText(body), 'Sürüm notu yok.');
});
