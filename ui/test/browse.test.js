import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  visibleEntries, selectOnly, selectRange, toggleSelected, clampIndex, pageStep, cursorKeyTarget, turkishLower,
  typeAheadIndex, childToMark, marksAfterListing, visibleRange, revealScrollTop, crumbTargets, expandHome, statusText,
} from '../src/lib/browse.js';
import { isMacPlatform } from '../src/lib/platform.js';
import { toRow, placeholderRow, rowClass, listColumns } from '../src/lib/rows.js';
import { sortRows, sortArrow, nextSort } from '../src/lib/sorting.js';
import { pageStorage, readShowHidden, writeShowHidden } from '../src/lib/storage.js';
import { icons } from '../src/lib/markup.js';
import { entryComparator } from '../src/lib/helpers.js';

const row = (name, kind = 'file', extra = {}) => ({ name, e: { name, kind, size: 0, mtime: 0, perms: '', owner: '', ...extra }, fake: false });
const names = (rows) => rows.map((r) => r.name);
const storageWith = (value) => ({ getItem: () => value, setItem(k, v) { this.stored = [k, v]; } });

test('platform and the show-hidden setting', () => {
  assert.equal(isMacPlatform('MacIntel'), true);
  assert.equal(isMacPlatform('Linux x86_64'), false);
  for (const [value, shown] of [[null, true], ['1', true], ['yes', true], ['0', false]]) {
    assert.equal(readShowHidden(storageWith(value)), shown, String(value));
  }
  assert.equal(readShowHidden({ getItem() { throw new Error('denied'); } }), true);
  const storage = storageWith(null);
  writeShowHidden(storage, false);
  assert.deepEqual(storage.stored, ['brackmoor.showHidden', '0']);
  assert.doesNotThrow(() => writeShowHidden({ setItem() { throw new Error('full'); } }, true));
  // Where storage is disabled, reaching localStorage itself throws: the page's storage passes
  // that to the readers, which keep their defaults.
  const disabled = pageStorage(() => {
    throw new Error('SecurityError');
  });
  assert.equal(readShowHidden(disabled), true);
  assert.doesNotThrow(() => writeShowHidden(disabled, false));
  const entries = [{ name: '.env' }, { name: 'a' }];
  assert.deepEqual(visibleEntries(entries, false), [{ name: 'a' }]);
  assert.deepEqual(visibleEntries(entries, true), entries);
});

test('sorting rows, header arrows and header clicks', () => {
  const rows = [row('b', 'file', { size: 5 }), row('x', 'dir'), row('a', 'file', { size: 5 }), row('c', 'file', { size: 1 })];
  assert.deepEqual(names(sortRows(rows, 'size', false)), ['x', 'b', 'a', 'c']);
  assert.deepEqual(names(sortRows(rows, 'size', true)), ['x', 'c', 'a', 'b']);
  assert.deepEqual([sortArrow('size', 'size', true), sortArrow('size', 'size', false), sortArrow('name', 'size', true)], ['▲', '▼', '']);
  let s = { sortKey: 'name', asc: true };
  s = nextSort(s.sortKey, s.asc, 'size');
  assert.deepEqual(s, { sortKey: 'size', asc: true });
  s = nextSort(s.sortKey, s.asc, 'size');
  assert.deepEqual(s, { sortKey: 'size', asc: false });
  assert.deepEqual(nextSort(s.sortKey, s.asc, 'size'), { sortKey: 'size', asc: true });
});

test('selection by name: only, range from the anchor, toggle', () => {
  const rows = ['a', 'b', 'c', 'd'].map((n) => row(n));
  const state = { sel: new Set(), cursor: -1, anchor: -1 };
  selectOnly(state, rows, 1);
  assert.deepEqual([[...state.sel], state.cursor, state.anchor], [['b'], 1, 1]);
  selectRange(state, rows, state.anchor, 3);
  assert.deepEqual([[...state.sel], state.cursor, state.anchor], [['b', 'c', 'd'], 3, 1]);
  selectRange(state, rows, state.anchor, 0); // backwards from the same anchor
  assert.deepEqual([[...state.sel], state.cursor, state.anchor], [['a', 'b'], 0, 1]);
  toggleSelected(state, rows, 3);
  assert.deepEqual([[...state.sel].sort(), state.cursor, state.anchor], [['a', 'b', 'd'], 3, 3]);
  toggleSelected(state, rows, 0);
  assert.deepEqual([...state.sel].sort(), ['b', 'd']);
  selectOnly(state, rows, -1);
  assert.deepEqual([[...state.sel], state.cursor, state.anchor], [[], -1, -1]);
  selectRange(state, rows, -1, 2); // no anchor: the range is the row itself
  assert.deepEqual([...state.sel], ['c']);
});

test('cursor keys: ArrowUp without a cursor takes the last row; targets are clamped', () => {
  const step = pageStep(24 * 10 + 5);
  assert.equal(step, 9);
  assert.equal(pageStep(10), 1);
  const cases = [
    ['ArrowDown', -1, 0], ['ArrowDown', 4, 5], ['ArrowUp', -1, 19], ['ArrowUp', 0, -1], ['PageDown', 15, 24],
    ['PageUp', 3, -6], ['Home', 7, 0], ['End', 7, 19],
  ];
  for (const [key, cursor, want] of cases) assert.equal(cursorKeyTarget(key, cursor, 20, step), want, key);
  assert.equal(cursorKeyTarget('x', 0, 20, step), null);
  assert.deepEqual([clampIndex(-6, 20), clampIndex(24, 20), clampIndex(5, 20)], [0, 19, 5]);
});

test('type-ahead matches by Turkish lower case from the first row', () => {
  const rows = [row('Belge'), row('doc.txt'), row('Docs'), row('IŞIK'), row('İzmir')];
  assert.equal(typeAheadIndex(rows, 'doc'), 1);
  assert.equal(typeAheadIndex(rows, turkishLower('D')), 1);
  assert.equal(typeAheadIndex(rows, turkishLower('I')), 3); // I lowers to ı
  assert.equal(typeAheadIndex(rows, turkishLower('İ')), 4); // İ lowers to i
  assert.equal(typeAheadIndex(rows, 'x'), -1);
  assert.equal(typeAheadIndex([{ name: '\0new', fake: true }, ...rows], '\0'), -1);
});

test('after a listing: the child the user came from, or what a reload keeps', () => {
  assert.equal(childToMark('/var/log/nginx', '/var'), 'log');
  assert.equal(childToMark('/var/log', '/'), 'var');
  assert.equal(childToMark('/var/logs', '/var/log'), null);
  assert.equal(childToMark('/var', '/var/log'), null);

  const rows = ['a', 'log', 'z'].map((n) => row(n));
  assert.deepEqual(marksAfterListing('/var/log/nginx', '/var', rows, {}), { sel: new Set(['log']), cursor: 1, anchor: 1 });
  // Opening a subfolder starts empty.
  assert.deepEqual(marksAfterListing('/var', '/var/log', rows, {}), { sel: new Set(), cursor: -1, anchor: -1 });
  // A reload keeps selected names still listed, and the cursor's name joins the selection.
  const previous = { sel: new Set(['a', 'gone']), cursorName: 'z' };
  assert.deepEqual(marksAfterListing('/x', '/x', rows, previous), { sel: new Set(['a', 'z']), cursor: 2, anchor: 2 });
  assert.deepEqual(marksAfterListing('/x', '/x', rows, { sel: new Set(), cursorName: 'gone' }).cursor, -1);
});

test('virtual rows, reveal and breadcrumbs', () => {
  assert.deepEqual(visibleRange(0, 240, 1000), [0, 20]);
  assert.deepEqual(visibleRange(24 * 50 + 10, 240, 1000), [40, 71]);
  assert.deepEqual(visibleRange(0, 240, 5), [0, 5]);
  assert.equal(revealScrollTop(3, 240, 240), 72); // above: becomes the top row
  assert.equal(revealScrollTop(20, 0, 240), 24 * 21 - 240); // below: becomes the bottom row
  assert.equal(revealScrollTop(5, 0, 240), null);
  assert.deepEqual(crumbTargets('/usr/lib/'), [{ name: 'usr', path: '/usr' }, { name: 'lib', path: '/usr/lib' }]);
  assert.deepEqual(crumbTargets('/'), []);
});

test('typed paths and the status line', () => {
  const cases = [['~/logs', '/home/u/logs'], ['~', '/home/u'], [' ~/a ', '/home/u/a'], ['~user', '~user'], ['/a/~/b', '/a/~/b']];
  for (const [typed, want] of cases) assert.equal(expandHome(typed, '/home/u'), want, typed);
  const rows = ['a', 'b', 'c'].map((n) => row(n));
  assert.equal(statusText(rows, 1, 'shell'), '3 öğe, 1 seçili · SFTP yok, kabuk modu');
  assert.equal(statusText(rows, 0, 'sftp'), '3 öğe');
  assert.equal(statusText([{ name: '\0new', fake: true }, ...rows], 0, 'sftp'), '3 öğe');
});

test('rows: icon by kind, five escaped cells in column order; the new-item row', () => {
  process.env.TZ = 'UTC';
  const e = { name: '<img src=x onerror=alert(1)>', kind: 'file', size: 1536, mtime: 1709647620, perms: 'rw-r--r--', owner: '"0"', group: '0' };
  const r = toRow(e);
  assert.equal(r.name, e.name);
  assert.equal(r.fake, false);
  assert.equal(
    r.cells,
    icons.file +
      '<span class="c-name">&lt;img src=x onerror=alert(1)&gt;</span><span class="c-size">1,5 KB</span>' +
      '<span class="c-date">05.03.2024 14:07</span><span class="c-perm">rw-r--r--</span><span class="c-owner">&quot;0&quot;</span>',
  );
  const folder = toRow({ ...e, name: 'd', kind: 'dir', mtime: 0 });
  assert.ok(folder.cells.startsWith(icons.folder));
  assert.match(folder.cells, /<span class="c-size">—<\/span><span class="c-date"><\/span>/);
  assert.ok(toRow({ ...e, kind: 'link' }).cells.startsWith(icons.link));
  assert.deepEqual(listColumns.map((c) => c.header), ['Ad', 'Boyut', 'Değiştirilme', 'İzinler', 'Sahip']);

  const p = placeholderRow('dir');
  assert.deepEqual([p.name, p.fake, p.cells, p.e.name, p.e.kind], ['\0new', true, icons.folder, '', 'dir']);
});

test('row classes: zebra, selection, cursor, drop target, dot-files', () => {
  const rows = [row('a', 'dir'), row('.b'), row('c', 'dir')];
  const state = { sel: new Set(['.b']), cursor: 2, dropDir: 'c' };
  assert.deepEqual([0, 1, 2].map((i) => rowClass(rows, i, state)), ['row', 'row odd sel hidden-file', 'row cur drop-row']);
  assert.equal(rowClass(rows, 0, { sel: new Set(), cursor: -1, dropDir: '' }), 'row'); // "" is the shown folder
});

test('sortRows orders exactly as entryComparator, for every column and both directions', () => {
  // Printable ASCII takes the keyed road, other names the collator's; the two must agree.
  // Keyed: printable ASCII and Latin letters with one accent; the rest (ß, æ, ø, a loose
  // combining dot, Greek, a no-break space) goes to the collator.
  const alphabet = " !#$%&'()+,-.0123456789;=@AIZ[]^_`aiz{}~çğıİöşüÇĞÖŞÜâîûÂÎÛéÉèñÅāſßæøΩ\u0307\u00a0";
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const entries = [];
  for (let i = 0; i < 3000; i += 1) {
    let name = '';
    const length = 1 + random(7);
    for (let j = 0; j < length; j += 1) name += alphabet[random(alphabet.length)];
    const kind = ['dir', 'file', 'link'][random(3)];
    entries.push({ name, kind, size: random(5), mtime: random(4), perms: ['rwxr-xr-x', 'rw-r--r--', 'rwsr-xr-x'][random(3)], owner: ['0', '1000', 'ali', 'Ali'][random(4)], group: '0' });
  }
  for (const key of ['name', 'size', 'mtime', 'perms', 'owner']) {
    for (const asc of [true, false]) {
      const expected = entries.slice().sort(entryComparator(key, asc));
      const got = sortRows(entries.map(toRow), key, asc).map((row) => row.e);
      const compare = entryComparator(key, asc);
      // Equal entries may stand in either order only if the comparator calls them equal.
      got.forEach((e, i) => assert.equal(compare(e, expected[i]), 0, `${key} ${asc} at ${i}: ${e.name} / ${expected[i].name}`));
    }
  }
});

test('sortRows by name agrees with entryComparator on tricky names', () => {
  const names = [
    'ılık', 'Ilık', 'ilik', 'İlik', 'Îlik', 'îlik', 'Çay', 'cay', 'çay', 'Cam', 'öykü 10', 'Öykü 2', 'oyku', 'şal', 'Sal', 'ğ', 'g', 'Gök',
    'file010', 'file9', 'file10', 'File10', 'file 10', 'file0', 'file', 'file00', '10', '9', '009', 'a-b', 'a b', 'a_b', 'ab', 'a.b',
    'Straße', 'strasse', 'æble', 'aeble', 'i\u0307x', 'İx', 'ix', 'é', 'e', 'ê1', 'Ê01', '.hidden', '.Hidden2', '~x', 'x~', 'ÿ', 'y',
  ];
  const entries = names.map((name, i) => ({ name, kind: i % 9 === 0 ? 'dir' : 'file', size: i % 3, mtime: 0, perms: '', owner: '', group: '' }));
  for (const asc of [true, false]) {
    const expected = entries.slice().sort(entryComparator('name', asc));
    const got = sortRows(entries.map(toRow), 'name', asc).map((row) => row.e);
    // Names the collator calls equal keep their listing order on both roads (the sorts are stable).
    assert.deepEqual(got.map((e) => e.name), expected.map((e) => e.name), `ascending ${asc}`);
  }
});
