// A folder of names that try to disguise themselves, in a real tab over SFTP, light and dark: a
// U+202E that would show "‮txt.exe" as "exe.txt", a line feed and a tab that would look like
// blanks, an ESC, and markup. The list, the crumbs, the path field, the delete bar and the
// transfers panel show them written out and set apart; the markup stays text; and the items are
// still opened, renamed and deleted by their real names (checked on the disk).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { clickOn, focusWindow, pressKeys, snap, typeText, until } from './webdriver.mjs';
import { cleanup } from './peers.mjs';
import { makeFolder, removeFolder, viewAt, withTab } from './tab.mjs';

after(cleanup);

const rtl = '\u202Etxt.exe';
const lineFeed = 'iki\nsatır';
const tab = 'sekme\tad';
const esc = 'renk\u001b[31m';
const markup = '<img src=x onerror="window.__bmInjected=1">';

const shown = {
  [rtl]: '\\u202Etxt.exe',
  [lineFeed]: 'iki\\nsatır',
  [tab]: 'sekme\\tad',
  [esc]: 'renk\\u001B[31m',
  [markup]: markup,
};

const clickRow = (s, text, count = 1) => clickOn(s, (t) => [...document.querySelectorAll('#views .view:not([hidden]) .rows .row')]
  .find((r) => r.querySelector('.c-name').textContent === t)?.querySelector('.c-name'), [text], count);

for (const [theme, name] of [['Adwaita', 'light'], ['Adwaita:dark', 'dark']]) {
  test(`names that disguise themselves (${name})`, { timeout: 180000 }, async () => {
    let folder;
    await withTab({ theme }, async ({ s, sshd }) => {
      await focusWindow(s);
      folder = await makeFolder(sshd.user, {
        [rtl]: 'x',
        [lineFeed]: { 'içeride.txt': 'in' },
        [tab]: 't',
        [esc]: 'e',
        [markup]: 'm',
      });
      await pressKeys(s, 'Control+l');
      await typeText(s, folder);
      await pressKeys(s, 'Enter');
      const listed = await viewAt(s, folder, '(names) => names.length === 5');
      assert.deepEqual([...listed.names].sort(), Object.values(shown).sort());
      const page = await s.run(async () => ({
        injected: window.__bmInjected ?? null,
        images: document.querySelectorAll('#views img').length,
        isolated: getComputedStyle(document.querySelector('#views .view:not([hidden]) .rows .c-name')).unicodeBidi,
      }));
      assert.deepEqual(page, { injected: null, images: 0, isolated: 'isolate' });
      await snap(s, `names-list-${name}`);

      // Opened by a double click: the folder with the line feed, by its real path.
      await clickRow(s, shown[lineFeed], 2);
      const inside = await viewAt(s, join(folder, lineFeed), '(names) => names.includes("içeride.txt")');
      assert.equal(inside.cwd, join(folder, lineFeed));
      const crumbs = await s.run(async () => [...document.querySelectorAll('#views .view:not([hidden]) .crumbs button')].at(-1).textContent);
      assert.equal(crumbs, shown[lineFeed]);
      // The path field shows it written out too; taken as it was shown, it means the real folder.
      await pressKeys(s, 'Control+l');
      const field = await s.run(async () => document.activeElement.value);
      assert.equal(field, join(folder, shown[lineFeed]));
      await snap(s, `names-path-${name}`);
      await pressKeys(s, 'Enter');
      await viewAt(s, join(folder, lineFeed));
      assert.deepEqual(await s.run(async () => [...document.querySelectorAll('#toasts .toast')].length), 0);
      await pressKeys(s, 'Backspace');
      await viewAt(s, folder, '(names) => names.length === 5');

      // Renamed: F2 on the U+202E file; the editor starts from the shown name and covers the old one.
      await clickRow(s, shown[rtl]);
      await pressKeys(s, 'F2');
      const editor = await until(s, () => {
        const input = document.querySelector('#views .view:not([hidden]) .inline-edit');
        const row = document.querySelector('#views .view:not([hidden]) .row.editing .c-name');
        return input && row ? { value: input.value, hidden: getComputedStyle(row).visibility === 'hidden' } : null;
      });
      assert.deepEqual(editor, { value: shown[rtl], hidden: true });
      await snap(s, `names-rename-${name}`);
      await pressKeys(s, 'Control+a');
      await typeText(s, 'düz.exe');
      await pressKeys(s, 'Enter');
      await viewAt(s, folder, '(names) => names.includes("düz.exe")');
      assert.equal(existsSync(join(folder, 'düz.exe')), true);
      assert.equal(existsSync(join(folder, rtl)), false);

      // Deleted by their real names: the bar names each one written out and set apart; Enter on
      // its focused "Sil" deletes.
      for (const real of [tab, esc]) {
        await clickRow(s, shown[real]);
        await pressKeys(s, 'Delete');
        const bar = await until(s, () => {
          const span = document.querySelector('#views .view:not([hidden]) .confirm-bar:not([hidden]) span');
          const sil = document.activeElement?.matches('.confirm-bar [data-confirm="yes"]');
          return span && sil ? [...span.querySelectorAll('bdi.name')].map((b) => b.textContent) : null;
        });
        assert.deepEqual(bar, [shown[real]]);
        if (real === esc) await snap(s, `names-delete-bar-${name}`);
        await pressKeys(s, 'Enter');
        await viewAt(s, folder, `(names) => !names.includes(${JSON.stringify(shown[real])})`);
        assert.equal(existsSync(join(folder, real)), false, JSON.stringify(real));
      }
      assert.equal(existsSync(join(folder, markup)), true, 'the others stay');

      // The terminal drawer under the list: its own colour in both themes, down to its bottom edge.
      await clickOn(s, () => document.querySelector('#views .view:not([hidden]) [data-act="term"]'));
      const drawer = await until(s, () => {
        const pane = document.querySelector('#views .view:not([hidden]) .term-pane');
        const viewport = pane?.querySelector('.xterm-viewport');
        // Some line has come from the shell (the first is blank when the user has not logged in before).
        const buffer = pane?.xterm.buffer.active;
        const typed = buffer && [...Array(buffer.length).keys()].some((i) => buffer.getLine(i).translateToString(true).trim());
        if (!viewport || !typed) return null;
        const colour = (el) => getComputedStyle(el).backgroundColor;
        return { drawer: colour(pane.closest('.drawer')), viewport: colour(viewport), list: colour(document.body) };
      }, [], 20000);
      assert.equal(drawer.viewport, drawer.drawer);
      assert.notEqual(drawer.drawer, drawer.list);
      await snap(s, `names-terminal-${name}`);
    });
    if (folder) await removeFolder(folder);
  });
}
