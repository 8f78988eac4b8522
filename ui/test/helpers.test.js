import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

process.env.TZ = 'Europe/Istanbul';

const {
  formatSize, formatDate, entryComparator, nameCollator, joinPath, parentDir, baseName,
  quoteForShell, permsToOctal, copyName, archiveKind, groupByParent,
} = await import('../src/lib/helpers.js');

test('formatSize: bytes, one comma decimal, unit chosen before rounding, TB is the last unit', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1,0 KB'], [1536, '1,5 KB'], [1048575, '1024,0 KB'],
    [1048576, '1,0 MB'], [5 * 1024 ** 3, '5,0 GB'], [1024 ** 4, '1,0 TB'], [3 * 1024 ** 5, '3072,0 TB'],
  ];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text, String(bytes));
});

test('formatDate: local Turkish day.month.year hour:minute, 0 is empty, before 1970 works', () => {
  // 2024-03-05 11:07 UTC is 14:07 in Istanbul: the page's own zone is used.
  assert.equal(formatDate(1709636820), '05.03.2024 14:07');
  assert.equal(formatDate(1704056700), '01.01.2024 00:05'); // midnight is 00, not 24
  assert.equal(formatDate(0), '');
  assert.equal(formatDate(-86400 * 365), '01.01.1969 02:00');
  // A server's time beyond what a Date holds still gives a text, never an exception.
  assert.equal(formatDate(2 ** 62), 'Invalid Date');
});

const entry = (name, kind = 'file', extra = {}) => ({ name, kind, size: 0, mtime: 0, perms: '', owner: '', group: '', ...extra });
const sortedNames = (entries, key, asc) => entries.slice().sort(entryComparator(key, asc)).map((e) => e.name);

test('nameCollator: digit runs by value, case and accents alike, Turkish letters', () => {
  assert.ok(nameCollator.compare('a9', 'a10') < 0);
  assert.equal(nameCollator.compare('Readme', 'readme'), 0);
  assert.ok(nameCollator.compare('ç', 'd') < 0); // Turkish alphabet: c ç d
  assert.ok(nameCollator.compare('ı', 'i') < 0); // dotless i is its own letter
});

test('entryComparator: folders first in either direction, key then name, direction on both', () => {
  const list = [
    entry('b.txt', 'file', { size: 10 }), entry('src', 'dir', { size: 4096 }), entry('a.txt', 'file', { size: 10 }),
    entry('lib', 'dir', { size: 4096 }), entry('big', 'link', { size: 99 }), entry('doc', 'dir', { size: 8192 }),
  ];
  assert.deepEqual(sortedNames(list, 'name', true), ['doc', 'lib', 'src', 'a.txt', 'b.txt', 'big']);
  assert.deepEqual(sortedNames(list, 'name', false), ['src', 'lib', 'doc', 'big', 'b.txt', 'a.txt']);
  assert.deepEqual(sortedNames(list, 'size', true), ['lib', 'src', 'doc', 'a.txt', 'b.txt', 'big']);
  // Descending by size: folders still first, equal sizes in reverse name order.
  assert.deepEqual(sortedNames(list, 'size', false), ['doc', 'src', 'lib', 'big', 'b.txt', 'a.txt']);
});

test('entryComparator: numeric keys compare as numbers, text keys with the collation', () => {
  const byTime = [entry('x', 'file', { mtime: 100 }), entry('y', 'file', { mtime: -5 }), entry('z', 'file', { mtime: 20 })];
  assert.deepEqual(sortedNames(byTime, 'mtime', true), ['y', 'z', 'x']);
  const byOwner = [entry('1', 'file', { owner: 'user10' }), entry('2', 'file', { owner: 'User9' }), entry('3', 'file', { owner: 'root' })];
  assert.deepEqual(sortedNames(byOwner, 'owner', true), ['3', '2', '1']);
  const byPerms = [entry('a', 'file', { perms: 'rwxr-xr-x' }), entry('b', 'file', { perms: 'rw-r--r--' })];
  assert.deepEqual(sortedNames(byPerms, 'perms', true), ['b', 'a']);
});

test('entryComparator: names equal under the collation keep listing order (stable)', () => {
  const list = [entry('readme'), entry('a10'), entry('Readme'), entry('a9')];
  assert.deepEqual(sortedNames(list, 'name', true), ['a9', 'a10', 'readme', 'Readme']);
  assert.deepEqual(sortedNames(list, 'name', false), ['readme', 'Readme', 'a10', 'a9']);
});

test('path arithmetic', () => {
  const cases = [
    [joinPath('/srv', 'a'), '/srv/a'], [joinPath('/srv/', 'a'), '/srv/a'], [joinPath('/', 'a'), '/a'],
    [joinPath('/srv', ''), '/srv/'], [joinPath('/srv/', ''), '/srv/'],
    [parentDir('/srv/www/'), '/srv'], [parentDir('/srv/www'), '/srv'], [parentDir('/srv'), '/'],
    [parentDir('/'), '/'], [parentDir('/srv//'), '/'],
    [baseName('/srv/www/'), 'www'], [baseName('C:\\Users\\me\\a.txt'), 'a.txt'], [baseName('/'), '/'],
    [baseName('file'), 'file'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('quoteForShell: a POSIX shell reads back exactly the text', () => {
  const names = ["it's", "''", ' lead and trail ', 'a\nb', '-rf', '$(id)', '`id`', '$HOME', '\\', '*', 'ü\u00a0ğ'];
  for (const name of names) {
    const out = execFileSync('/bin/sh', ['-c', `printf '%s' ${quoteForShell(name)}`], { encoding: 'utf8' });
    assert.equal(out, name);
  }
  assert.equal(quoteForShell("it's"), "'it'\\''s'");
  assert.equal(quoteForShell(''), "''");
});

test('permsToOctal', () => {
  const cases = [
    ['rwxr-xr-x', '755'], ['rw-r--r--', '644'], ['rwsr-xr-T', '754'], ['rwSrwsrwt', '677'],
    ['---------', '000'], ['', '000'], ['rw', '600'],
  ];
  for (const [perms, octal] of cases) assert.equal(permsToOctal(perms), octal, perms);
});

test('copyName: files split at the last inner dot, folders and dot-files do not', () => {
  const cases = [
    ['notes.txt', false, [], 'notes kopya.txt'],
    ['notes.txt', false, ['notes kopya.txt'], 'notes kopya 2.txt'],
    ['notes.txt', false, new Set(['notes kopya.txt', 'notes kopya 2.txt']), 'notes kopya 3.txt'],
    ['src.d', true, [], 'src.d kopya'],
    ['.bashrc', false, [], '.bashrc kopya'],
    ['backup.tar.gz', false, [], 'backup.tar kopya.gz'],
    ['Makefile', false, [], 'Makefile kopya'],
  ];
  for (const [name, folder, taken, want] of cases) assert.equal(copyName(name, folder, taken), want);
});

test('archiveKind', () => {
  const cases = [
    ['Data.TAR.GZ', 'tar'], ['a.tgz', 'tar'], ['a.tbz2', 'tar'], ['a.tar.zst', 'tar'], ['a.tar', 'tar'],
    ['a.zip', 'zip'], ['A.ZIP', 'zip'], ['a.gz', null], ['tar', null], ['a.rar', null],
  ];
  for (const [name, kind] of cases) assert.equal(archiveKind(name), kind, name);
});

test('groupByParent: groups in order of first member, members keep order', () => {
  assert.deepEqual(groupByParent(['/a/x', '/b/y', '/a/z']), [['/a/x', '/a/z'], ['/b/y']]);
  // The key is the text up to the last occurrence of the base name, so a parent named
  // like its child does not confuse it, and a trailing slash still groups by parent.
  assert.deepEqual(groupByParent(['/d/b/b', '/d/b/c', '/d/q/', '/d/r']), [['/d/b/b', '/d/b/c'], ['/d/q/', '/d/r']]);
  assert.deepEqual(groupByParent(['C:\\u\\a', 'C:\\u\\b']), [['C:\\u\\a', 'C:\\u\\b']]);
});
