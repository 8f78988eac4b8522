// A large folder opened and refreshed in the real app: what the page holds by its own count (rows,
// row elements, rows holding their cells, pending calls, channels, listeners) is after the second
// and the fifth refresh what it was after the first listing, and stays a screenful of cells while
// the list scrolls to its end. Every delivery reaches the page as JSON text in ASCII (a string
// argument of one call, never script source), the large listing's too.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, closeSync, mkdirSync, mkdtempSync, openSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './webdriver.mjs';
import { cleanup } from './peers.mjs';
import { removeFolder, typePath, withTab } from './tab.mjs';

after(cleanup);

const count = 20000;

// Names beyond Latin-1 (ş, ğ, ı), blanks, numbered files and some folders.
function bigFolder(user) {
  const dir = mkdtempSync(join(tmpdir(), 'bm-e2e-refresh-'));
  for (let i = 0; i < count; i += 1) {
    if (i % 100 === 0) mkdirSync(join(dir, `klasör ${i}`));
    else closeSync(openSync(join(dir, i % 3 ? `file${i}.txt` : `şehir ığdır ${i}.txt`), 'w'));
  }
  chmodSync(dir, 0o755);
  const chown = spawnSync('chown', ['-R', user, dir]);
  if (chown.status !== 0) throw new Error(`chown: ${chown.stderr}`);
  return dir;
}

const held = (s) => s.run(async () => window.__BRACKMOOR_PAGE__.held());

// Every delivery from here on, as the page's deliver gets it: its type, and for the large ones
// (a listing) whether the text is ASCII.
const watchDeliveries = (s) =>
  s.run(async () => {
    const native = window.__BRACKMOOR__;
    const deliver = native.deliver;
    window.__e2eDeliveries = { all: 0, notText: 0, large: 0, largeAscii: 0 };
    native.deliver = function (text) {
      const seen = window.__e2eDeliveries;
      seen.all += 1;
      if (typeof text !== 'string') seen.notText += 1;
      else if (text.length > 100000) {
        seen.large += 1;
        if (!/[^\x00-\x7f]/.test(text)) seen.largeAscii += 1;
      }
      return deliver.call(this, text);
    };
  });

// Waits for the `n`th large delivery and the frame after it: the listing is shown by then.
const listed = (s, n) =>
  until(s, (n) => {
    if (window.__e2eDeliveries.large < n) return false;
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));
  }, [n], 60000);

const refresh = (s) => s.run(async () => document.querySelector('#views .view:not([hidden]) [data-act="refresh"]').click());

test('refreshing a large folder leaves what the page holds as it was after the first listing', async () => {
  await withTab({}, async ({ s, sshd }) => {
    const dir = bigFolder(sshd.user);
    try {
      await watchDeliveries(s);
      await typePath(s, dir);
      await listed(s, 1);
      const first = await held(s);
      assert.equal(first.views.length, 1);
      const [view] = first.views;
      assert.equal(view.rows, count);
      assert.ok(view.renderedRows > 0 && view.renderedRows < 100, JSON.stringify(view));
      assert.equal(view.rowElements, view.renderedRows);
      assert.equal(view.rowsWithCells, view.renderedRows);
      assert.deepEqual({ calls: first.bridge.calls, channels: first.bridge.channels, queued: first.bridge.queued },
        { calls: 0, channels: 0, queued: 0 });

      for (let i = 1; i <= 5; i += 1) {
        await refresh(s);
        await listed(s, 1 + i);
        if (i === 2 || i === 5) assert.deepEqual(await held(s), first, `after ${i} refreshes`);
      }

      // Scrolled to the end a screen at a time, the rows keep a screenful of cells, not all they passed.
      const scrolled = await s.run(async () => {
        const body = document.querySelector('#views .view:not([hidden]) .list-body');
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        let steps = 0;
        let most = 0;
        let beyondRendered = 0;
        while (body.scrollTop + body.clientHeight < body.scrollHeight - 1) {
          body.scrollTop += body.clientHeight * 10;
          await frame();
          await frame();
          const now = window.__BRACKMOOR_PAGE__.held().views[0];
          steps += 1;
          most = Math.max(most, now.rowsWithCells);
          beyondRendered = Math.max(beyondRendered, now.rowsWithCells - now.renderedRows);
        }
        body.scrollTop = 0;
        await frame();
        await frame();
        return { steps, most, beyondRendered };
      });
      assert.ok(scrolled.steps > 20, JSON.stringify(scrolled));
      assert.equal(scrolled.beyondRendered, 0, 'only the rendered rows hold their cells');
      assert.ok(scrolled.most < 100, JSON.stringify(scrolled));

      // Scrolling parsed an icon per kind once (folders, files: at most three, whatever the listing).
      await refresh(s);
      await listed(s, 7);
      const last = await held(s);
      assert.ok(last.views[0].icons <= 3, JSON.stringify(last));
      assert.deepEqual({ ...last, views: [{ ...last.views[0], icons: 0 }] }, { ...first, views: [{ ...first.views[0], icons: 0 }] },
        'after scrolling and a refresh');

      const deliveries = await s.run(async () => window.__e2eDeliveries);
      assert.equal(deliveries.notText, 0, 'every delivery is JSON text');
      assert.deepEqual({ large: deliveries.large, ascii: deliveries.largeAscii }, { large: 7, ascii: 7 });
    } finally {
      await removeFolder(dir);
    }
  });
});
