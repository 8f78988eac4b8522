import { test } from 'node:test';
import assert from 'node:assert/strict';
import { markName as n } from '../src/lib/names.js';
import { barMax, failureText, shouldRepaint, speedText } from '../src/lib/progress.js';

test('a row repaints at most every 100 ms, but always once done reaches total', () => {
  const cases = [
    // now, last repaint, done, total, painted
    [150, 0, 10, 100, true], // the first message, once the page has run 100 ms
    [150, 100, 20, 100, false],
    [200, 100, 30, 100, true],
    [101, 100, 1, 1, true], // one-shot copy within a server
    [101, 100, 150, 100, true], // tree above its estimate
    [101, 100, 5, 0, true], // total 0
  ];
  for (const [now, last, done, total, want] of cases) {
    assert.equal(shouldRepaint(now, last, done, total), want, JSON.stringify([now, last, done, total]));
  }
});

test('bar maximum and average speed', () => {
  assert.equal(barMax(0), 1);
  assert.equal(barMax(4096), 4096);
  assert.equal(speedText(3 * 1024 * 1024, 2000), '1,5 MB/sn');
  assert.equal(speedText(0, 0), '0 B/sn');
  // At least 1 ms counts: 5 bytes in no time is 5000 B/s.
  assert.equal(speedText(5, 0), '4,9 KB/sn');
});

test('a failure notice is the label, ": " and the error text', () => {
  assert.equal(failureText('a.txt', '/x/a.txt: permission denied'), `${n('a.txt')}: /x/a.txt: permission denied`);
  assert.equal(failureText('2 klasör', new Error('boom')), `${n('2 klasör')}: boom`);
});
