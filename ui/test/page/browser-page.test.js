// The file view in a real web view over a generated folder: the first screen of 100,000
// entries, scrolling, and screenshots of a busy folder in the light and the dark theme.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { available, openPage } from '../support/webview.mjs';

const src = fileURLToPath(new URL('../../src/', import.meta.url));
const output = fileURLToPath(new URL('../../../tests/output/', import.meta.url));

const entry = `
import '${src}style.css';
import { BrowserView } from '${src}browser/view.js';
window.mods = { BrowserView };
const kinds = ['file', 'file', 'file', 'link'];
window.folder = (count) => {
  const entries = [];
  for (let i = 0; i < count; i++) {
    const kind = i < 6 ? 'dir' : kinds[i % kinds.length];
    const name = i < 6 ? ['etc', 'logs', 'node_modules', 'src', 'Şablonlar', '.cache'][i]
      : (i % 97 === 0 ? '.env.' + i : 'rapor-' + ((i * 7919) % count) + (i % 3 ? '.txt' : '.tar.gz'));
    entries.push({ name, kind, size: (i * 104729) % 90000000, mtime: 1760000000 - i * 3600,
      perms: kind === 'dir' ? 'rwxr-xr-x' : 'rw-r--r--', owner: i % 4 ? '1000' : '0', group: '0' });
  }
  return entries;
};
window.show = async (count) => {
  document.getElementById('views').replaceChildren();
  const entries = folder(count);
  const api = {
    fsHome: async () => '/home/deniz',
    fsList: async (_s, path) => ({ path, entries, backend: 'sftp' }),
    sshDisconnect: async () => {},
  };
  const view = new BrowserView({ id: 's1', name: 'web' }, 'sess', { ...pageServices(), api });
  document.getElementById('views').append(view.el);
  await view.init('/home/deniz/projeler/rapor');
  const listing = { path: '/home/deniz/projeler/rapor', entries, backend: 'sftp' };
  // From the listing's arrival to the first rows painted.
  const start = performance.now();
  await view.nav.go(listing.path, false, listing);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  window.view = view;
  return { ms: performance.now() - start, rendered: view.list.rowsEl.children.length };
};
`;

for (const theme of ['light', 'dark']) {
  describe(`file view in a web view (${theme})`, { skip: !available && 'WebKitWebDriver or MiniBrowser missing' }, () => {
    let page;
    before(async () => {
      if (theme === 'dark') process.env.GTK_THEME = 'Adwaita:dark';
      else delete process.env.GTK_THEME;
      page = await openPage(entry);
    });
    after(async () => {
      delete process.env.GTK_THEME;
      await page?.close();
    });

    test('a busy folder: virtualised rows, selection, screenshot', async () => {
      const shown = await page.run('return show(400);');
      assert.ok(shown.rendered > 10 && shown.rendered < 80, `rendered ${shown.rendered} rows`);
      const state = await page.run(`
        view.list.body.focus();
        const rows = [...view.list.rowsEl.children];
        rows[3].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
        rows[5].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, ctrlKey: true }));
        view.list.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', shiftKey: true, bubbles: true }));
        return { status: view.list.statusEl.textContent, crumbs: view.crumbsEl.textContent,
                 rowHeight: rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top };`);
      assert.equal(state.rowHeight, 24);
      assert.equal(state.crumbs, '/›home›deniz›projeler›rapor');
      assert.match(state.status, /^400 öğe, 2 seçili$/);
      await mkdir(output, { recursive: true });
      await page.screenshot(`${output}file-view-${theme}.png`);
    });

    if (theme === 'light') {
      test('listings that come back out of order: the folder asked for last is shown', async () => {
        const out = await page.run(`
          document.getElementById('views').replaceChildren();
          const pending = [];
          const api = {
            fsHome: async () => '/h',
            fsList: (_s, path) => new Promise((resolve) => pending.push({ path, resolve })),
            sshDisconnect: async () => {},
          };
          const view = new mods.BrowserView({ id: 's1', name: 'web' }, 'sess', { ...pageServices(), api });
          document.getElementById('views').append(view.el);
          const asked = async (n) => { while (pending.length < n) await new Promise((r) => setTimeout(r, 0)); };
          const answer = (i, count) => pending[i].resolve({ path: pending[i].path, entries: folder(count), backend: 'sftp' });
          const shown = () => ({ cwd: view.cwd, crumb: view.crumbsEl.lastElementChild.dataset.path, rows: view.list.rows.length });
          const init = view.init('/h/a');
          await asked(1);
          answer(0, 10);
          await init;
          // A refresh of /h/a is under way when the user goes to /h/b; /h/b's answer comes first.
          const refreshing = view.refresh();
          const going = view.nav.go('/h/b');
          await asked(3);
          answer(2, 3);
          await going;
          answer(1, 10);
          await refreshing;
          const afterLateAnswer = shown();
          // A refresh asked while a folder is on its way lists that folder, and Back still leads home.
          const goingOn = view.nav.go('/h/c');
          const refreshed = view.refresh();
          await asked(5);
          answer(4, 4);
          answer(3, 2);
          await Promise.all([goingOn, refreshed]);
          return { afterLateAnswer, refreshedPath: pending[4].path, last: shown(), hist: [...view.nav.hist] };`);
        assert.deepEqual(out.afterLateAnswer, { cwd: '/h/b', crumb: '/h/b', rows: 3 });
        assert.equal(out.refreshedPath, '/h/c');
        assert.deepEqual(out.last, { cwd: '/h/c', crumb: '/h/c', rows: 4 });
        assert.deepEqual(out.hist, ['/h/a', '/h/b']);
      });

      test('a key pressed while a typed path is on its way is the list\'s', async () => {
        const out = await page.run(`
          document.getElementById('views').replaceChildren();
          const pending = [];
          const api = {
            fsHome: async () => '/h',
            fsList: (_s, path) => new Promise((resolve) => pending.push({ path, resolve })),
            sshDisconnect: async () => {},
          };
          const view = new mods.BrowserView({ id: 's1', name: 'web' }, 'sess', { ...pageServices(), api });
          document.getElementById('views').append(view.el);
          const asked = async (n) => { while (pending.length < n) await new Promise((r) => setTimeout(r, 0)); };
          const answer = (i, count) => pending[i].resolve({ path: pending[i].path, entries: folder(count), backend: 'sftp' });
          const init = view.init('/h/a/b');
          await asked(1);
          answer(0, 3);
          await init;
          view.nav.editPath();
          view.pathInput.value = '/h/a/c';
          view.pathInput.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
          await asked(2);
          const focused = document.activeElement === view.list.body;
          document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }));
          await asked(3);
          answer(2, 5);
          answer(1, 2);
          while (view.cwd !== '/h/a') await new Promise((r) => setTimeout(r, 0));
          return { focused, up: pending[2].path, rows: view.list.rows.length };`);
        assert.deepEqual(out, { focused: true, up: '/h/a', rows: 5 });
      });

      test('100,000 entries: first screen, then a scroll renders only the rows in view', async () => {
        const shown = await page.run('return show(100000);');
        console.log(`100,000 entries: listing to first rows painted in ${shown.ms.toFixed(0)} ms`);
        assert.ok(shown.rendered < 80, `rendered ${shown.rendered} rows`);
        const after = await page.run(`
          view.list.body.scrollTop = 24 * 50000;
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return { first: Number(view.list.rowsEl.firstElementChild.dataset.i), count: view.list.rowsEl.children.length };`);
        assert.ok(after.first > 49000 && after.first <= 50000, `first rendered row ${after.first}`);
        assert.ok(after.count < 80);
      });
    }
  });
}
