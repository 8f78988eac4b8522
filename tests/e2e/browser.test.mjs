// The file browser against a real sshd, with SFTP and in shell mode (no SFTP subsystem): moving
// around (rows, history, up, crumbs, the path field with "~"), making, renaming and deleting items
// and seeing the view follow, the hidden-files switch, keys and type-ahead, and the item commands
// that run composed command lines on the server (duplicate, compress, extract, permissions). The
// sshd runs on this machine, so results are read straight from the disk.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir, stat, lstat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { snap, until } from './webdriver.mjs';
import { cleanup } from './peers.mjs';
import { clickRow, makeFolder, menuEntry, notices, pressKey, removeFolder, typeName, typePath, viewAt, viewState, withTab } from './tab.mjs';

after(cleanup);

const modes = [
  [true, 'sftp'],
  [false, 'shell'],
];

// A name a careless command line would split, expand or take for an option.
const hostile = "--x $(touch pwned) `touch pwned` 'q'.txt";

const fixture = () => ({
  alpha: { 'inner.txt': 'in\n' },
  beta: {},
  tree: { x: { 'y.txt': 'deep\n' }, 'z.txt': 'z\n' },
  'a.txt': 'hello\n',
  'gamma.txt': 'g\n',
  '.secret': 'hidden\n',
  [hostile]: 'odd\n',
  'to-alpha': { link: 'alpha' },
});

const sorted = (names) => [...names].sort();

const toolbar = (s, act) =>
  s.run(async (act) => document.querySelector(`#views .view:not([hidden]) [data-act="${act}"]`).click(), act);

const exists = (path) => lstat(path).then(() => true, () => false);

async function withFixture({ sftp, theme, tree = fixture() }, fn) {
  await withTab({ sftp, theme }, async (peers) => {
    const dir = await makeFolder(peers.sshd.user, tree);
    try {
      await typePath(peers.s, dir);
      await viewAt(peers.s, dir, (names) => names.includes('alpha'));
      await fn({ ...peers, dir });
    } finally {
      await removeFolder(dir);
    }
  });
}

for (const [sftp, mode] of modes) {
  test(`moving around: rows, back, forward, up, crumbs and "~" (${mode})`, async () => {
    await withFixture({ sftp }, async ({ s, dir, home }) => {
      const start = await viewState(s);
      assert.deepEqual(sorted(start.names), sorted(Object.keys(fixture())));
      assert.equal(start.status, `8 öğe${sftp ? '' : ' · SFTP yok, kabuk modu'}`);
      assert.deepEqual({ back: start.back, fwd: start.fwd }, { back: true, fwd: false });

      await s.run(async () => {
        const row = [...document.querySelectorAll('#views .view:not([hidden]) .rows .row')].find((r) => r.querySelector('.c-name').textContent === 'alpha');
        row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      });
      const alpha = await viewAt(s, join(dir, 'alpha'), (names) => names.includes('inner.txt'));
      assert.deepEqual(alpha.names, ['inner.txt']);

      await toolbar(s, 'back');
      await viewAt(s, dir);
      await toolbar(s, 'fwd');
      await viewAt(s, join(dir, 'alpha'));
      await toolbar(s, 'up');
      // Coming up, the folder we came from is the cursor row.
      const up = await viewAt(s, dir, (names) => names.length === 8);
      assert.deepEqual({ cur: up.cur, sel: up.sel, fwd: up.fwd }, { cur: 'alpha', sel: ['alpha'], fwd: false });

      // A link to a folder opens as that folder, under its own path.
      await s.run(async () => {
        const row = [...document.querySelectorAll('#views .view:not([hidden]) .rows .row')].find((r) => r.querySelector('.c-name').textContent === 'to-alpha');
        row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      });
      const linked = await until(s, (dir) => {
        const view = document.querySelector('#views .view:not([hidden])');
        const cwd = view.querySelector('.crumbs button:last-of-type').dataset.path;
        return cwd !== dir && view.querySelector('.rows').textContent.includes('inner.txt') ? cwd : null;
      }, [dir]);
      assert.ok([join(dir, 'to-alpha'), join(dir, 'alpha')].includes(linked), linked);

      await typePath(s, '~');
      await viewAt(s, home);
      await toolbar(s, 'back');
      await viewAt(s, linked);

      // A crumb goes to that ancestor; a folder that is not there leaves the view and says why.
      await s.run(async (parent) => document.querySelector(`#views .view:not([hidden]) .crumbs button[data-path="${parent}"]`).click(), dirname(dir));
      await viewAt(s, dirname(dir));
      await typePath(s, join(dir, 'missing'));
      await until(s, () => document.querySelectorAll('#toasts .toast').length > 0);
      assert.equal((await viewState(s)).cwd, dirname(dir));
    });
  });

  test(`making, renaming and deleting items, the view following (${mode})`, async () => {
    await withFixture({ sftp }, async ({ s, dir }) => {
      await pressKey(s, 'N', { ctrl: true, shift: true });
      await typeName(s, 'made dir');
      const made = await viewAt(s, dir, (names) => names.includes('made dir'));
      assert.deepEqual(made.sel, ['made dir']);
      assert.ok((await stat(join(dir, 'made dir'))).isDirectory());

      await menuEntry(s, null, 'Yeni dosya');
      await typeName(s, 'notes.txt');
      await viewAt(s, dir, (names) => names.includes('notes.txt'));
      assert.equal(await readFile(join(dir, 'notes.txt'), 'utf8'), '');

      const renamed = "it's $(x).txt";
      await clickRow(s, 'notes.txt');
      await pressKey(s, 'F2');
      await typeName(s, renamed);
      const after = await viewAt(s, dir, (names) => names.includes("it's $(x).txt"));
      assert.deepEqual({ sel: after.sel, gone: after.names.includes('notes.txt') }, { sel: [renamed], gone: false });
      assert.deepEqual([await exists(join(dir, renamed)), await exists(join(dir, 'notes.txt'))], [true, false]);

      // A rename onto another row's name is refused: mv -f would overwrite it in shell mode.
      await clickRow(s, 'gamma.txt');
      await pressKey(s, 'F2');
      await typeName(s, 'a.txt');
      assert.ok((await until(s, () => [...document.querySelectorAll('#toasts .toast span')].some((t) => t.textContent === 'a.txt zaten var.'))));
      assert.equal(await readFile(join(dir, 'a.txt'), 'utf8'), 'hello\n');
      assert.equal(await readFile(join(dir, 'gamma.txt'), 'utf8'), 'g\n');

      await clickRow(s, 'tree');
      await pressKey(s, 'Delete');
      const question = await until(s, () => {
        const bar = document.querySelector('#views .view:not([hidden]) .confirm-bar');
        return bar.hidden ? null : bar.querySelector('span').textContent;
      });
      assert.equal(question, '1 öğe kalıcı olarak silinsin mi? tree');
      await s.run(async () => document.querySelector('#views .view:not([hidden]) .confirm-bar [data-confirm="yes"]').click());
      await viewAt(s, dir, (names) => !names.includes('tree'));
      assert.equal(await exists(join(dir, 'tree')), false);
      assert.equal(await exists(join(dir, 'alpha', 'inner.txt')), true);
    });
  });

  test(`hidden files, keys and type-ahead (${mode})`, async () => {
    await withFixture({ sftp }, async ({ s, dir }) => {
      const hide = () => s.run(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: '>', code: 'Period', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true })));
      assert.ok((await viewState(s)).names.includes('.secret'));
      await hide();
      const hidden = await viewAt(s, dir, (names) => !names.includes('.secret'));
      assert.equal(hidden.names.length, 7);
      await hide();
      await viewAt(s, dir, (names) => names.includes('.secret'));

      const { names } = await viewState(s);
      await clickRow(s, names[0]);
      await pressKey(s, 'ArrowDown');
      assert.equal((await viewState(s)).cur, names[1]);
      await pressKey(s, 'End');
      assert.equal((await viewState(s)).cur, names.at(-1));
      await pressKey(s, 'ArrowUp', { shift: true });
      assert.deepEqual(sorted((await viewState(s)).sel), sorted(names.slice(-2)));
      await pressKey(s, 'a', { ctrl: true });
      assert.equal((await viewState(s)).status, `8 öğe, 8 seçili${sftp ? '' : ' · SFTP yok, kabuk modu'}`);

      // Typed letters jump to the first name they begin; a pause starts a new word.
      await pressKey(s, 'g');
      assert.deepEqual((await viewState(s)).sel, ['gamma.txt']);
      await sleep(1000);
      await pressKey(s, 't');
      await pressKey(s, 'o');
      assert.equal((await viewState(s)).cur, 'to-alpha');
      await sleep(1000);
      await pressKey(s, 'b');
      assert.equal((await viewState(s)).cur, 'beta');

      await pressKey(s, 'Enter');
      await viewAt(s, join(dir, 'beta'));
      await pressKey(s, 'Backspace');
      assert.equal((await viewAt(s, dir, (names) => names.length === 8)).cur, 'beta');
      await pressKey(s, 'ArrowLeft', { alt: true });
      await viewAt(s, join(dir, 'beta'));
      await pressKey(s, 'ArrowRight', { alt: true });
      await viewAt(s, dir);
    });
  });

  // Not yet green: the permissions step times out in both modes; left to finish.
  test(`duplicate, compress, extract and permissions on the server (${mode})`, async () => {
    await withFixture({ sftp }, async ({ s, dir, home }) => {
      await clickRow(s, 'a.txt');
      await pressKey(s, 'd', { ctrl: true });
      await viewAt(s, dir, (names) => names.includes('a kopya.txt'));
      assert.equal(await readFile(join(dir, 'a kopya.txt'), 'utf8'), 'hello\n');

      // The odd name reaches the server as one word: copied, and nothing run from it.
      await menuEntry(s, hostile, 'Çoğalt');
      await viewAt(s, dir, (names) => names.includes("--x $(touch pwned) `touch pwned` 'q' kopya.txt"));
      assert.equal(await readFile(join(dir, "--x $(touch pwned) `touch pwned` 'q' kopya.txt"), 'utf8'), 'odd\n');
      assert.ok(!(await readdir(dir)).includes('pwned'));
      assert.equal(await exists(join(home, 'pwned')), false);

      await menuEntry(s, 'alpha', 'Sıkıştır (.tar.gz)');
      await viewAt(s, dir, (names) => names.includes('alpha.tar.gz'));
      await clickRow(s, 'alpha');
      await pressKey(s, 'Delete');
      await until(s, () => !document.querySelector('#views .view:not([hidden]) .confirm-bar').hidden);
      await s.run(async () => document.querySelector('#views .view:not([hidden]) .confirm-bar [data-confirm="yes"]').click());
      await viewAt(s, dir, (names) => !names.includes('alpha'));
      await menuEntry(s, 'alpha.tar.gz', 'Arşivi buraya aç');
      await viewAt(s, dir, (names) => names.includes('alpha'));
      assert.equal(await readFile(join(dir, 'alpha', 'inner.txt'), 'utf8'), 'in\n');

      await menuEntry(s, 'gamma.txt', 'İzinler…');
      const shown = await until(s, () => document.querySelector('.modal form input[name="mode"]')?.value ?? null);
      assert.equal(shown, ((await stat(join(dir, 'gamma.txt'))).mode & 0o777).toString(8));
      await s.run(async () => {
        const form = document.querySelector('.modal form');
        form.elements.mode.value = '600';
        form.requestSubmit();
      });
      await until(s, () => {
        const row = [...document.querySelectorAll('#views .view:not([hidden]) .rows .row')].find((r) => r.querySelector('.c-name').textContent === 'gamma.txt');
        return row?.querySelector('.c-perm').textContent === 'rw-------';
      });
      assert.equal((await stat(join(dir, 'gamma.txt'))).mode & 0o777, 0o600);
      assert.deepEqual(await notices(s), []);
    });
  });

  // A server's multi-line error reads as lines in the notice, not as written-out escapes.
  if (sftp) test('a failed extract shows the error on its own lines', async () => {
    await withFixture({ sftp }, async ({ s, dir }) => {
      await menuEntry(s, 'alpha', 'Sıkıştır (.tar.gz)');
      await viewAt(s, dir, (names) => names.includes('alpha.tar.gz'));
      // alpha is still there: tar -k refuses each file and says so on a line of its own.
      await menuEntry(s, 'alpha.tar.gz', 'Arşivi buraya aç');
      const shown = await until(s, () => {
        const span = [...document.querySelectorAll('#toasts .toast span')].find((t) => t.textContent.includes('File exists'));
        if (!span) return null;
        const lineHeight = parseFloat(getComputedStyle(span).lineHeight) || 16;
        return { text: span.textContent, lines: Math.round(span.getBoundingClientRect().height / lineHeight) };
      }, [], 15000);
      assert.ok(shown.text.includes('\n') && !shown.text.includes('\\n'), JSON.stringify(shown.text));
      assert.ok(shown.lines >= 2, `${shown.lines} lines`);
      await snap(s, 'notice-multiline');
    });
  });
}

// A folder with enough of everything to show how the list looks.
const busy = () => {
  const tree = { '.config': {}, '.bashrc': 'x\n' };
  for (const name of ['backups', 'deploy', 'logs', 'media', 'releases', 'src', 'Şablonlar']) tree[name] = { 'f.txt': 'x\n' };
  for (let i = 1; i <= 14; i += 1) tree[`report-${String(i).padStart(2, '0')}.csv`] = 'x,y\n'.repeat(i * 300);
  Object.assign(tree, { 'notes.md': '# n\n', 'archive.tar.gz': 'z', 'current': { link: 'releases' }, 'photo ğüşıöç.jpg': 'jpg' });
  return { alpha: {}, ...tree };
};

for (const [theme, name] of [['Adwaita', 'light'], ['Adwaita:dark', 'dark']]) {
  test(`a busy folder (${name} theme)`, async () => {
    await withFixture({ sftp: true, theme, tree: busy() }, async ({ s }) => {
      await clickRow(s, 'logs');
      await pressKey(s, 'ArrowDown', { shift: true });
      await pressKey(s, 'ArrowDown', { shift: true });
      assert.equal((await viewState(s)).sel.length, 3);
      await snap(s, `browser-busy-${name}`);
    });
  });
}
