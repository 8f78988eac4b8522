// The file view in a DOM, over a fake backend that answers from a table of folders and
// records every command: navigation, keys, the actions on items and the menus.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fake, pageServices, settle, takeToasts } from './support/dom.mjs';

const { BrowserView } = await import('../src/browser/view.js');
const { createApi } = await import('../src/lib/api.js');
const { readClip: readClipFrom, writeClip: writeClipTo } = await import('../src/lib/actions.js');
const { pageStorage } = await import('../src/lib/storage.js');

const d = (name) => ({ name, kind: 'dir', size: 4096, mtime: 1700000000, perms: 'rwxr-xr-x', owner: '0', group: '0' });
const f = (name, size = 10) => ({ name, kind: 'file', size, mtime: 1700000000, perms: 'rw-r--r--', owner: '0', group: '0' });
const ln = (name) => ({ ...f(name), kind: 'link' });

const server = { id: 'srv-a', name: 'a', host: '127.0.0.1', port: 22, user: 'u', auth: 'password' };

/** A backend answering `fs_list` from folders; `fail` maps a command to its error text or a function of its args. */
function fakeBackend(folders, { backend = 'sftp', fail = {} } = {}) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    const failure = typeof fail[cmd] === 'function' ? fail[cmd](args) : fail[cmd];
    if (failure) throw failure;
    if (cmd === 'fs_home') return '/home/u';
    if (cmd === 'fs_list') {
      if (!(args.path in folders)) throw `${args.path}: No such file`;
      return { path: args.path, entries: folders[args.path], backend };
    }
    if (cmd === 'local_is_dir') return args.paths.map((p) => !/\.\w+$/.test(p));
    return null;
  };
  return { api: createApi(invoke), calls, of: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a) };
}

const home = [d('docs'), d('logs'), f('a.txt'), f('b.txt'), f('doc.md'), f('.profile')];
const tree = () => ({
  '/home/u': home,
  '/home/u/docs': [f('x'), f('x.bak')],
  '/home/u/logs': [d('nginx')],
  '/home/u/logs/nginx': [f('access.log')],
  '/': [d('home')],
  '/srv': [f('it\'s')],
});

// One show-hidden flag for the page, as main.js makes it.
const page = pageServices();
const storage = pageStorage(() => localStorage);
const readClip = () => readClipFrom(storage);
const writeClip = (value) => writeClipTo(storage, value);

async function openView(folders = tree(), options = {}, path = undefined) {
  const backend = fakeBackend(folders, options);
  const view = new BrowserView(server, 'sess-1', { ...page, api: backend.api });
  document.getElementById('views').append(view.el);
  await view.init(path);
  return { view, ...backend };
}

const names = (view) => view.list.rows.map((r) => r.name);
const sel = (view) => [...view.selection.names].sort();
const key = (view, k, mods = {}) =>
  view.list.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods }));
const rowEl = (view, name) => view.list.rowsEl.querySelector(`[data-i="${view.list.rows.findIndex((r) => r.name === name)}"]`);
const press = (view, name, mods = {}) =>
  rowEl(view, name).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, ...mods }));

beforeEach(() => {
  takeToasts();
  fake.reset();
  writeClip(null);
  if (!page.hidden.shown) page.hidden.toggle();
  document.getElementById('views').replaceChildren();
});

test('navigation: home, subfolder, up marks the child, back and forward, crumbs', async () => {
  const { view } = await openView();
  assert.equal(view.nav.cwd, '/home/u');
  assert.deepEqual(names(view), ['docs', 'logs', '.profile', 'a.txt', 'b.txt', 'doc.md']);
  assert.equal(view.buttons.back.disabled, true);

  await view.nav.go('/home/u/logs/nginx');
  assert.deepEqual([...view.crumbsEl.querySelectorAll('button')].map((b) => b.dataset.path), [
    '/', '/home', '/home/u', '/home/u/logs', '/home/u/logs/nginx',
  ]);
  await view.nav.back();
  assert.equal(view.nav.cwd, '/home/u');
  assert.deepEqual(sel(view), ['logs'], 'coming back to an ancestor marks the folder left');
  assert.equal(view.list.rows[view.selection.cursor].name, 'logs');
  await view.nav.forward();
  assert.equal(view.nav.cwd, '/home/u/logs/nginx');
  await view.nav.up();
  assert.equal(view.nav.cwd, '/home/u/logs');
  assert.deepEqual(sel(view), ['nginx']);
  assert.deepEqual(view.nav.hist, ['/home/u', '/home/u/logs/nginx']);
  assert.deepEqual(view.nav.fwd, []);
});

test('a failed listing changes nothing and Back keeps its folder', async () => {
  const folders = tree();
  const { view } = await openView(folders);
  await view.nav.go('/home/u/docs');
  delete folders['/home/u'];
  await view.nav.back();
  assert.deepEqual(takeToasts(), ['/home/u: No such file']);
  assert.equal(view.nav.cwd, '/home/u/docs');
  assert.deepEqual(view.nav.hist, ['/home/u']);
  assert.deepEqual(names(view), ['x', 'x.bak']);
});

test('start-up falls back from the asked path to home, and without home to "/"', async () => {
  const { view } = await openView(tree(), {}, '/nowhere');
  assert.equal(view.nav.cwd, '/home/u');
  assert.deepEqual(takeToasts(), ['/nowhere: No such file']);

  const { view: rootView } = await openView({ '/': [d('etc')] }, { fail: { fs_home: 'no home' } });
  assert.equal(rootView.nav.home, '/');
  assert.equal(rootView.nav.cwd, '/');
  assert.equal(rootView.buttons.up.disabled, true);
});

test('path field: "~/" stands for home, "~user" is passed on, Escape leaves it', async () => {
  const { view, of } = await openView({ ...tree(), '/home/u/logs': [] });
  view.pathbar.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  assert.equal(view.pathInput.hidden, false);
  assert.equal(view.pathInput.value, '/home/u');
  view.pathInput.value = ' ~/logs ';
  await view.nav.pathKey(new KeyboardEvent('keydown', { key: 'Enter' }));
  assert.equal(view.nav.cwd, '/home/u/logs');
  assert.equal(view.pathInput.hidden, true);

  view.nav.editPath();
  view.pathInput.value = '~root';
  await view.nav.pathKey(new KeyboardEvent('keydown', { key: 'Enter' }));
  assert.equal(of('fs_list').at(-1).path, '~root');
  assert.equal(view.nav.cwd, '/home/u/logs');
});

test('reload keeps the selected names still listed and the cursor by name', async () => {
  const folders = tree();
  const { view } = await openView(folders);
  press(view, 'a.txt');
  press(view, 'doc.md', { ctrlKey: true });
  folders['/home/u'] = [f('zz'), f('doc.md'), f('new')];
  await view.refresh();
  assert.deepEqual(sel(view), ['doc.md']);
  assert.equal(view.list.rows[view.selection.cursor].name, 'doc.md');
});

test('keys: cursor movement, ranges, select all, Escape, Enter opens, type-ahead', async (t) => {
  const { view, of } = await openView();
  key(view, 'ArrowUp');
  assert.deepEqual(sel(view), ['doc.md'], 'ArrowUp without a cursor takes the last row');
  key(view, 'Home', { shiftKey: true });
  assert.equal(view.selection.size, 6);
  key(view, 'Escape');
  assert.equal(view.selection.size, 0);
  key(view, 'a', { ctrlKey: true });
  assert.equal(view.selection.size, 6);
  assert.equal(view.list.statusEl.textContent, '6 öğe, 6 seçili');

  t.mock.timers.enable({ apis: ['setTimeout'] });
  for (const ch of 'doc') key(view, ch);
  assert.deepEqual(sel(view), ['docs'], 'the first row in display order, folders first');
  key(view, '.');
  assert.deepEqual(sel(view), ['doc.md'], 'typed within the pause, the search goes on');
  t.mock.timers.tick(800);
  key(view, 'l');
  assert.deepEqual(sel(view), ['logs'], 'after the pause a new search begins');
  t.mock.timers.reset();

  key(view, 'Enter');
  await settle();
  assert.equal(view.nav.cwd, '/home/u/logs');
  key(view, 'Backspace');
  await settle();
  assert.equal(view.nav.cwd, '/home/u');
  assert.equal(of('fs_open').length, 0);
});

test('sorting: folders stay first both ways; the same header twice is ascending again', async () => {
  const { view } = await openView({ '/home/u': [f('big', 900), d('z'), f('small', 1), d('a')] });
  const header = view.list.head.querySelector('[data-sort="size"]');
  header.click();
  assert.deepEqual(names(view), ['a', 'z', 'small', 'big']);
  assert.equal(header.querySelector('i').textContent, '▲');
  header.click();
  assert.deepEqual(names(view), ['z', 'a', 'big', 'small']);
  assert.equal(header.querySelector('i').textContent, '▼');
  view.list.head.querySelector('[data-sort="name"]').click();
  assert.equal(header.querySelector('i').textContent, '');
});

test('hidden files: off drops dot-files on the next reload; shown ones are dimmed; shell mode in the status', async () => {
  const { view } = await openView(tree(), { backend: 'shell' });
  assert.match(rowEl(view, '.profile').className, /hidden-file/);
  page.hidden.toggle();
  assert.equal(localStorage.getItem('brackmoor.showHidden'), '0');
  await view.refresh();
  assert.ok(!names(view).includes('.profile'));
  press(view, 'a.txt');
  assert.equal(view.list.statusEl.textContent, '5 öğe, 1 seçili · SFTP yok, kabuk modu');
});

test('scrolling keeps the rows still in view, builds those that enter, and renders the exact range', async () => {
  // Kinds mixed in runs, so a reused element changes its icon and a run of one kind keeps it.
  const kinds = [f, f, f, d, ln, f, d, d, f, ln, f];
  const many = Array.from({ length: 300 }, (_, i) => kinds[i % kinds.length](`r${String(i).padStart(3, '0')}`));
  many.push(f('.dot'));
  const parsed = (markup) => {
    const box = document.createElement('div');
    box.innerHTML = markup;
    return box.innerHTML;
  };
  const { view } = await openView({ '/home/u': many });
  Object.defineProperty(view.list.body, 'clientHeight', { value: 240, configurable: true });
  const rendered = () => [...view.list.rowsEl.children];
  const check = (scrollTop) => {
    view.list.body.scrollTop = scrollTop;
    view.list.render();
    const [first, end] = view.list.range;
    assert.equal(first, Math.max(0, Math.floor(scrollTop / 24) - 10));
    assert.equal(end, Math.min(view.list.rows.length, Math.ceil((scrollTop + 240) / 24) + 10));
    assert.deepEqual(rendered().map((el) => Number(el.dataset.i)), Array.from({ length: end - first }, (_, k) => first + k));
    for (const el of rendered()) {
      const i = Number(el.dataset.i);
      assert.equal(el.className, view.list.rowClass(i));
      assert.equal(el.style.top, `${i * 24}px`);
      assert.equal(el.innerHTML, parsed(view.list.rows[i].cells), `row ${i}`);
    }
  };
  check(0);
  view.selection.only(12);
  const twelve = view.list.rowsEl.querySelector('[data-i="12"]');
  check(24); // one row down: the others stay the same elements
  assert.ok(view.list.rowsEl.querySelector('[data-i="12"]') === twelve);
  check(120);
  assert.ok(view.list.rowsEl.querySelector('[data-i="12"]') === twelve);
  assert.match(twelve.className, /\bsel\b/);
  check(6000); // a jump past everything rendered: every element is given to another row
  check(5900); // back up a little
  check(5900 + 240); // one screen down
  check(300 * 24); // the end
  check(0);
  // Rows that changed under the rendered range (a placeholder in front) are built again on scroll.
  view.list.rows.unshift({ ...view.list.rows[0], name: 'other', fake: false, cells: '<span class="c-name">other</span>' });
  check(24);
  assert.notEqual(view.list.rowsEl.querySelector('[data-i="13"]'), twelve);
});

test('what the list holds: a screenful of rows with cells however far it scrolls, the same after reloads', async () => {
  const many = Array.from({ length: 3000 }, (_, i) => (i % 7 ? f(`n${i}`, i) : d(`d${i}`)));
  const { view } = await openView({ '/home/u': many });
  Object.defineProperty(view.list.body, 'clientHeight', { value: 240, configurable: true });
  view.list.render(true);
  const first = view.held();
  assert.deepEqual(first, {
    rows: 3000, rowElements: 20, trackedElements: 20, renderedRows: 20, rowsWithCells: 20, icons: 0, selected: 0, history: 0,
  });
  for (let top = 0; top <= 3000 * 24; top += 600) {
    view.list.body.scrollTop = top;
    view.list.render();
    const held = view.held();
    assert.equal(held.rowsWithCells, held.renderedRows, `at ${top}`);
    assert.ok(held.renderedRows <= 30 && held.rowElements === held.renderedRows, `at ${top}: ${JSON.stringify(held)}`);
  }
  view.list.body.scrollTop = 0;
  for (let i = 0; i < 3; i += 1) {
    await view.refresh();
    const held = view.held();
    assert.deepEqual({ ...held, icons: 0 }, first, `reload ${i + 1}`);
  }
});

test('mouse: a plain press on one of several selected rows selects it alone on release', async () => {
  const { view } = await openView();
  press(view, 'a.txt');
  press(view, 'doc.md', { shiftKey: true });
  assert.deepEqual(sel(view), ['a.txt', 'b.txt', 'doc.md']);
  press(view, 'b.txt');
  assert.equal(view.selection.size, 3);
  window.dispatchEvent(new MouseEvent('mouseup'));
  assert.deepEqual(sel(view), ['b.txt']);
});

test('links open as folders when they list, else as files', async () => {
  const { view, of } = await openView({ '/home/u': [ln('to-dir'), ln('to-file')], '/home/u/to-dir': [f('in')] });
  await view.nav.openRow(view.list.rows.find((r) => r.name === 'to-file'));
  assert.deepEqual(of('fs_open'), [{ sessionId: 'sess-1', remote: '/home/u/to-file' }]);
  await view.nav.openRow(view.list.rows.find((r) => r.name === 'to-dir'));
  assert.equal(view.nav.cwd, '/home/u/to-dir');
  assert.equal(of('fs_list').filter((a) => a.path === '/home/u/to-dir').length, 1, 'the link is listed once');
});

// ---- actions ----------------------------------------------------------------------------

const clip = (names_, dir, extra = {}) => ({
  sessionId: 'sess-1',
  serverId: 'srv-a',
  dir,
  items: names_.map((name) => ({ name, kind: 'file' })),
  cut: false,
  ...extra,
});

test('paste: same folder does nothing; a cut there only empties the clipboard; into itself is refused', async () => {
  const { view, calls } = await openView();
  const before = calls.length;
  writeClip(clip(['a.txt'], '/home/u'));
  await view.actions.paste();
  assert.ok(readClip(), 'a copy stays for further pastes');
  writeClip(clip(['a.txt'], '/home/u', { cut: true }));
  await view.actions.paste();
  assert.equal(readClip(), null);
  assert.equal(calls.length, before);

  writeClip({ ...clip([], '/home/u'), items: [{ name: 'docs', kind: 'dir' }] });
  await view.actions.paste('/home/u/docs');
  assert.deepEqual(takeToasts(), ['Klasör kendi içine taşınamaz.']);
  assert.equal(calls.length, before);
});

test('move within a server: renames without clashes, one mv -f after consent with them', async () => {
  const { view, of } = await openView();
  await view.actions.receive(clip(['x', 'q'], '/home/u/docs'), '/home/u', true);
  assert.deepEqual(of('fs_rename').map((a) => [a.from, a.to]), [
    ['/home/u/docs/x', '/home/u/x'],
    ['/home/u/docs/q', '/home/u/q'],
  ]);
  assert.deepEqual(fake.emitted, [
    ['fs-changed', { serverId: 'srv-a', dir: '/home/u' }],
    ['fs-changed', { serverId: 'srv-a', dir: '/home/u/docs' }],
  ]);

  const moving = view.actions.receive(clip(['a.txt', 'zz'], '/home/u/logs'), '/home/u', true);
  await settle();
  const dialog = document.querySelector('.modal');
  assert.equal(dialog.querySelector('.modal-text').textContent, '1 öğe hedefte zaten var: a.txt. Üzerine yazılsın mı?');
  dialog.querySelector('[data-yes]').click();
  await moving;
  assert.deepEqual(of('ssh_exec').map((a) => a.cmd), ["mv -f '/home/u/logs/a.txt' '/home/u/logs/zz' '/home/u'/"]);
});

test('declining the overwrite question moves nothing and announces nothing', async () => {
  const { view, of } = await openView();
  const moving = view.actions.receive(clip(['a.txt'], '/home/u/logs'), '/home/u', true);
  await settle();
  document.querySelector('.modal [data-no]').click();
  await moving;
  assert.equal(of('ssh_exec').length + of('fs_rename').length, 0);
  assert.deepEqual(fake.emitted, []);
});

test('move between servers: copy, then delete the sources one by one; a failed delete does not stop the next', async () => {
  const { view, of } = await openView(tree(), {
    fail: { fs_delete: (a) => (a.path.endsWith('/p') ? 'permission denied' : null) },
  });
  const source = { ...clip(['p', 'r'], '/data'), sessionId: 'sess-9', serverId: 'srv-b' };
  await view.actions.receive(source, '/home/u', true);
  assert.deepEqual(of('fs_copy'), [
    { srcSession: 'sess-9', srcPaths: ['/data/p', '/data/r'], dstSession: 'sess-1', dstDir: '/home/u', onProgress: of('fs_copy')[0].onProgress },
  ]);
  assert.deepEqual(of('fs_delete').map((a) => [a.sessionId, a.path, a.recursive]), [
    ['sess-9', '/data/p', true],
    ['sess-9', '/data/r', true],
  ]);
  assert.deepEqual(takeToasts(), ['permission denied']);
  assert.deepEqual(fake.emitted.map(([, p]) => p), [
    { serverId: 'srv-a', dir: '/home/u' },
    { serverId: 'srv-b', dir: '/data' },
  ]);
});

test('a failed copy of a move deletes nothing and announces only the target', async () => {
  const { view, of } = await openView(tree(), { fail: { fs_copy: 'destination: disk full' } });
  await view.actions.receive({ ...clip(['p'], '/data'), sessionId: 'sess-9', serverId: 'srv-b' }, '/home/u', true);
  assert.equal(of('fs_delete').length, 0);
  assert.deepEqual(takeToasts(), ['p: destination: disk full']);
  assert.deepEqual(fake.emitted.map(([, p]) => p.dir), ['/home/u']);
});

test('drops: files on a folder row upload there; dragged items onto themselves target the shown folder', async () => {
  const { view, of } = await openView();
  const original = document.elementFromPoint;
  try {
    document.elementFromPoint = () => rowEl(view, 'logs').querySelector('.c-name');
    await view.actions.drop(['/l/one/a', '/l/one/b', '/l/two/c', '/l/f.txt'], 5, 5);
    assert.deepEqual(of('fs_upload').map((a) => [a.local, a.remote]), [['/l/f.txt', '/home/u/logs/f.txt']]);
    assert.deepEqual(of('fs_upload_tree').map((a) => [a.locals, a.remoteDir]), [
      [['/l/one/a', '/l/one/b'], '/home/u/logs'],
      [['/l/two/c'], '/home/u/logs'],
    ]);
    assert.deepEqual(fake.emitted.map(([, p]) => p.dir), ['/home/u/logs']);
    assert.equal(view.list.listEl.classList.contains('drop'), false);
    assert.equal(view.list.dropDir, null);

    fake.emitted.length = 0;
    const src = { ...clip([], '/home/u'), items: [{ name: 'logs', kind: 'dir' }] };
    view.actions.dragOver(5, 5, src);
    assert.equal(view.list.dropDir, '');
    assert.ok(view.list.listEl.classList.contains('drop'));
    await view.actions.dropRemote({ t: 'drop', x: 5, y: 5, copy: false, src });
    assert.deepEqual(fake.emitted, [], 'onto itself on the same server nothing happens');
  } finally {
    document.elementFromPoint = original;
  }
});

test('a drop from another session copies even on the same server', async () => {
  const { view, of } = await openView();
  const original = document.elementFromPoint;
  try {
    document.elementFromPoint = () => view.list.statusEl;
    await view.actions.dropRemote({ t: 'drop', x: 1, y: 1, copy: false, src: { ...clip(['w'], '/tmp'), sessionId: 'sess-2' } });
    assert.deepEqual(of('fs_copy').map((a) => [a.srcSession, a.dstSession, a.dstDir]), [['sess-2', 'sess-1', '/home/u']]);
  } finally {
    document.elementFromPoint = original;
  }
});

test('download: one file through the save dialog, a mix into a chosen folder', async () => {
  const { view, of } = await openView();
  fake.dialogAnswer = '/save/here.txt';
  await view.actions.download([view.list.rows.find((r) => r.name === 'a.txt')]);
  assert.deepEqual(of('fs_download').map((a) => [a.remote, a.local]), [['/home/u/a.txt', '/save/here.txt']]);
  fake.dialogAnswer = '/dl';
  await view.actions.download(view.list.rows.filter((r) => ['docs', 'logs', 'b.txt'].includes(r.name)));
  assert.deepEqual(of('fs_download').at(-1), { sessionId: 'sess-1', remote: '/home/u/b.txt', local: '/dl/b.txt', onProgress: of('fs_download').at(-1).onProgress });
  assert.deepEqual(of('fs_download_tree').map((a) => [a.remotes, a.localDir]), [[['/home/u/docs', '/home/u/logs'], '/dl']]);
  assert.deepEqual(fake.dialogs.map(([kind, o]) => [kind, o.title]), [['save', 'İndir'], ['open', 'İndirme klasörü seç']]);
});

test('drag-out: fetched into the temporary folder, then the shell drags the local copies', async () => {
  const { view, of } = await openView();
  const rows = view.list.rows.filter((r) => ['docs', 'a.txt'].includes(r.name));
  await view.actions.nativeDrag(rows);
  const [tree_] = of('fs_download_tree');
  assert.match(tree_.localDir, /^\/tmp\/me\/brackmoor-drag-\d+$/);
  assert.deepEqual(of('fs_download').map((a) => a.local), ['/tmp/me/a.txt']);
  assert.deepEqual(fake.drags.map((dr) => dr.items), [[`${tree_.localDir}/docs`, '/tmp/me/a.txt']]);
  assert.deepEqual(takeToasts(), [], 'the "downloading first" notice is gone once fetched');
});

// ---- item commands and menus --------------------------------------------------------------

test('duplicate and compress compose one command each and announce the folder, also on failure', async () => {
  const { view, of } = await openView({ '/home/u': [f('x'), f('x.bak'), f('x kopya'), d('a'), d('b'), f('Arşiv.tar.gz')] }, {
    fail: { ssh_exec: (a) => (a.cmd.startsWith('tar') ? 'tar: failed' : null) },
  });
  for (const n of ['x', 'x.bak']) press(view, n, { ctrlKey: true });
  await view.commands.duplicate();
  assert.equal(of('ssh_exec')[0].cmd, "cp -a '/home/u/x' '/home/u/x kopya 2' && cp -a '/home/u/x.bak' '/home/u/x kopya.bak'");
  view.selection.only(-1);
  for (const n of ['a', 'b']) press(view, n, { ctrlKey: true });
  assert.equal(await view.commands.compress(), false);
  assert.equal(of('ssh_exec')[1].cmd, "tar -czf '/home/u/Arşiv.tar kopya.gz' -C '/home/u' -- 'a' 'b'");
  assert.deepEqual(takeToasts(), ['tar: failed']);
  assert.deepEqual(fake.emitted.map(([, p]) => p.dir), ['/home/u', '/home/u']);
});

test('permissions: the form starts from the mode, offers -R only with a folder, refuses bad digits', async () => {
  const { view, of } = await openView();
  press(view, 'a.txt');
  view.commands.chmod();
  let form = document.querySelector('.modal form');
  assert.equal(form.elements.mode.value, '644');
  assert.equal(form.querySelector('.check').hidden, true);
  form.elements.mode.value = '7; rm -rf ~';
  form.dispatchEvent(new Event('submit', { cancelable: true }));
  assert.ok(document.querySelector('.modal'), 'the form stays open');
  form.elements.mode.value = '0755';
  form.dispatchEvent(new Event('submit', { cancelable: true }));
  assert.equal(document.querySelector('.modal'), null);
  await settle();
  assert.equal(of('ssh_exec').at(-1).cmd, "chmod 0755 '/home/u/a.txt'");

  press(view, 'docs', { ctrlKey: true });
  view.commands.chmod();
  form = document.querySelector('.modal form');
  assert.equal(form.querySelector('.check').hidden, false);
  form.elements.rec.checked = true;
  form.elements.mode.value = '700';
  form.dispatchEvent(new Event('submit', { cancelable: true }));
  await settle();
  assert.equal(of('ssh_exec').at(-1).cmd, "chmod -R 700 '/home/u/docs' '/home/u/a.txt'");
});

const editor = (view) => view.list.spacer.querySelector('.inline-edit');
const typeName = (view, text, k = 'Enter') => {
  editor(view).value = text;
  editor(view).dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
};

test('rename: commits a new name, refuses "/", a listed name and ".."', async () => {
  const { view, of } = await openView();
  for (const [typed, notice] of [
    ['x/y', "Ad '/' içeremez."],
    ['b.txt', 'b.txt zaten var.'],
    ['..', '.. zaten var.'],
  ]) {
    press(view, 'a.txt');
    view.commands.rename();
    typeName(view, typed);
    await settle();
    assert.deepEqual(takeToasts(), [notice], typed);
  }
  assert.equal(of('fs_rename').length, 0);

  press(view, 'a.txt');
  view.commands.rename();
  assert.equal(editor(view).selectionEnd, 1, 'the name is selected up to its extension');
  editor(view).value = 'c.txt';
  editor(view).dispatchEvent(new Event('blur'));
  await settle();
  assert.deepEqual(of('fs_rename'), [{ sessionId: 'sess-1', from: '/home/u/a.txt', to: '/home/u/c.txt' }]);
  assert.equal(editor(view), null);
});

test('new folder and file: placeholder row, offered names, refusal of a listed name', async () => {
  const { view, of } = await openView({ ...tree(), '/home/u': [d('Yeni klasör'), f('a')] });
  view.commands.newFolder();
  assert.equal(view.list.rows[0].fake, true);
  assert.equal(view.list.statusEl.textContent, '2 öğe');
  typeName(view, 'Yeni klasör');
  await settle();
  assert.deepEqual(takeToasts(), ['Yeni klasör zaten var.']);
  assert.ok(!view.list.rows.some((r) => r.fake));
  assert.equal(of('fs_mkdir').length, 0);

  view.commands.newFolder(true);
  assert.equal(editor(view).value, 'yeni.txt');
  typeName(view, 'yeni.txt');
  await settle();
  assert.deepEqual(of('ssh_exec').map((a) => a.cmd), ["touch '/home/u/yeni.txt'"]);
  assert.deepEqual(fake.emitted, [], 'a new file refreshes only its own view');

  view.commands.newFolder();
  typeName(view, 'ignored', 'Escape');
  assert.ok(!view.list.rows.some((r) => r.fake));
});

test('delete: the bar names three and "…", every row is tried, failures carry the name', async () => {
  const { view, of } = await openView(tree(), {
    fail: { fs_delete: (a) => (a.path.endsWith('a.txt') ? 'busy' : null) },
  });
  for (const n of ['docs', 'a.txt', 'b.txt', 'doc.md']) press(view, n, { ctrlKey: true });
  view.commands.askDelete();
  assert.equal(view.confirmBar.hidden, false);
  assert.equal(view.confirmBar.querySelector('span').textContent, '4 öğe kalıcı olarak silinsin mi? docs, a.txt, b.txt…');
  view.confirmBar.querySelector('[data-confirm="yes"]').click();
  await settle();
  await settle();
  assert.deepEqual(of('fs_delete').map((a) => [a.path, a.recursive]), [
    ['/home/u/docs', true],
    ['/home/u/a.txt', false],
    ['/home/u/b.txt', false],
    ['/home/u/doc.md', false],
  ]);
  assert.deepEqual(takeToasts(), ['a.txt: busy']);
  assert.equal(view.confirmBar.hidden, true);

  press(view, 'b.txt');
  view.commands.askDelete();
  view.confirmBar.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(view.confirmBar.hidden, true);
  assert.equal(of('fs_delete').length, 4);
});

const menuOf = (view, row) => Object.fromEntries(view.menus.menuItems(row).filter((i) => i !== '-').map((i) => [i.label, i]));

test('menus: enabling rules, paste into a folder, hints off macOS', async () => {
  const { view } = await openView();
  press(view, 'docs');
  let menu = menuOf(view, view.list.rows[0]);
  assert.ok(menu['Klasörün içine yapıştır'].disabled, 'no clipboard');
  assert.ok(menu['Düzenle (kaydedince yükle)'].disabled);
  assert.equal(menu['Yeni pencere'].hint, 'Ctrl+N');
  assert.equal(menu['Gizli dosyaları gizle'].hint, '⇧Ctrl+.');
  assert.deepEqual(['Kopyala', 'Kes', 'Çoğalt', 'Yeniden adlandır', 'Sil'].map((l) => menu[l].hint), ['Ctrl+C', 'Ctrl+X', 'Ctrl+D', 'F2', 'Del']);

  press(view, 'a.txt', { ctrlKey: true });
  writeClip(clip(['w'], '/tmp'));
  menu = menuOf(view, view.list.rows.find((r) => r.name === 'a.txt'));
  assert.equal(menu['Yapıştır'].disabled, false);
  for (const label of ['Yeniden adlandır', 'Düzenle (kaydedince yükle)', 'Arşivi buraya aç', 'Terminalde göster (cat)', 'Sayfa sayfa oku (less)', 'Canlı izle (tail -f)', 'Terminalde düzenle (nano/vim)']) {
    assert.equal(menu[label].disabled, true, label);
  }
  assert.equal(menuOf(view)['Yeni klasör'].hint, '⇧Ctrl+N');
});

test('terminal commands are typed quoted; a name with control characters is not typed', async () => {
  const { view } = await openView({ '/srv': [f("it's"), f('evil\n; rm -rf ~'), d('dir')] }, {}, '/srv');
  press(view, "it's");
  menuOf(view, view.list.rows.find((r) => r.name === "it's"))['Terminalde göster (cat)'].action();
  await settle();
  press(view, 'dir', { ctrlKey: true });
  menuOf(view, view.list.rows.find((r) => r.name === 'dir'))['Yolu terminale yaz'].action();
  await settle();
  assert.equal(view.term.typed, "cat '/srv/it'\\''s'\n'/srv/dir' '/srv/it'\\''s' ");
  assert.ok(view.buttons.term.classList.contains('active'));

  press(view, 'evil\n; rm -rf ~');
  menuOf(view, view.list.rows.find((r) => r.name.startsWith('evil')))['Terminalde göster (cat)'].action();
  await settle();
  assert.deepEqual(takeToasts(), ['Yol kontrol karakteri içerdiği için terminale yazılmadı.']);
  assert.equal(view.term.typed.includes('evil'), false);

  menuOf(view, view.list.rows.find((r) => r.name === 'dir'))['Terminalde aç (cd)'].action();
  await settle();
  assert.ok(view.term.typed.endsWith("cd '/srv/dir'\n"), 'cd on a folder row goes into it');
});

test('copy and cut put the selection on the shared clipboard with the notice', async () => {
  const { view } = await openView();
  press(view, 'a.txt');
  press(view, 'docs', { ctrlKey: true });
  key(view, 'x', { ctrlKey: true });
  assert.deepEqual(readClip(), {
    sessionId: 'sess-1',
    serverId: 'srv-a',
    dir: '/home/u',
    items: [{ name: 'docs', kind: 'dir' }, { name: 'a.txt', kind: 'file' }],
    cut: true,
  });
  assert.deepEqual(takeToasts(), ['2 öğe kesildi. Yapıştırmak için Ctrl+V.']);
});

// ---- names that disguise themselves -------------------------------------------------------

test('hostile names are shown with escapes and isolated; commands get the real names', async () => {
  const evil = 'a\nb';
  const rtl = '\u202Etxt.exe';
  const folder = `/home/u/${evil}`;
  const { view, of } = await openView({
    '/home/u': [d(evil), f(rtl), f('x\ty'), f('<img src=x onerror=alert(1)>')],
    [folder]: [d('sub')],
    [`${folder}/sub`]: [],
  });
  const shown = [...view.list.rowsEl.querySelectorAll('.c-name')].map((c) => c.textContent);
  assert.deepEqual(shown, ['a\\nb', '<img src=x onerror=alert(1)>', '\\u202Etxt.exe', 'x\\ty']);
  assert.equal(view.list.rowsEl.querySelector('img'), null, 'markup in a name stays text');

  await view.nav.openRow(view.list.rows[0]);
  assert.equal(view.nav.cwd, folder);
  assert.equal(view.crumbsEl.lastElementChild.textContent, 'a\\nb');
  view.nav.editPath();
  assert.equal(view.pathInput.value, '/home/u/a\\nb');
  view.pathInput.value += '/sub';
  await view.nav.pathKey(new KeyboardEvent('keydown', { key: 'Enter' }));
  assert.equal(view.nav.cwd, `${folder}/sub`, 'added to, the shown path stands for the real one');
  await view.nav.back();

  // Renamed: the editor starts from the shown name; left so, nothing is renamed.
  press(view, 'sub');
  await view.nav.up();
  view.selection.only(view.list.rows.findIndex((r) => r.name === rtl));
  view.commands.rename();
  assert.equal(editor(view).value, '\\u202Etxt.exe');
  assert.match(rowEl(view, rtl).className, /\bediting\b/, 'the old name hides under the editor');
  editor(view).dispatchEvent(new Event('blur'));
  await settle();
  assert.equal(of('fs_rename').length, 0);
  view.commands.rename();
  typeName(view, 'safe.txt');
  await settle();
  assert.deepEqual(of('fs_rename').at(-1), { sessionId: 'sess-1', from: `/home/u/${rtl}`, to: '/home/u/safe.txt' });

  // Deleted: the bar and a failure notice show the names apart; the command has the real path.
  view.selection.only(view.list.rows.findIndex((r) => r.name === evil));
  view.commands.askDelete();
  const bar = view.confirmBar.querySelector('span');
  assert.deepEqual([...bar.querySelectorAll('bdi.name')].map((b) => b.textContent), ['a\\nb']);
  view.confirmBar.querySelector('[data-confirm="yes"]').click();
  await settle();
  assert.deepEqual(of('fs_delete').at(-1), { sessionId: 'sess-1', path: folder, recursive: true });
});
