import { test } from 'node:test';
import assert from 'node:assert/strict';
import { markName as n } from '../src/lib/names.js';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  listPreview, duplicateLine, archiveName, compressLine, extractLine, isOctalMode, chmodLine, touchLine,
  moveLine, deleteQuestion, copyPathText, judgeEditedName, renameRefusal, newItemRefusal, hasControlChars,
  controlCharNotice, terminalText, nameSelectionEnd,
} from '../src/lib/commands.js';

const file = (name) => ({ name, kind: 'file' });
const dir = (name) => ({ name, kind: 'dir' });

// Names a hostile server could list: every shell-special character, option-like and
// command-substitution forms, a newline. Nothing in them may run or split.
const hostile = [
  "it's", 'two words', 'line\nbreak', '-rf', '--', '$(touch pwned)', '`touch pwned`', '"dq"', '*', '~', ';touch pwned;', 'back\\slash', "'",
];

const verbs = ['cp', 'tar', 'unzip', 'chmod', 'touch', 'mv', 'cat', 'less', 'tail', 'stat', 'du', 'cd', 'nano'];
// Every verb becomes a shell function that prints its name and arguments NUL-separated,
// so the words the shell built can be compared byte for byte.
const prelude = verbs.map((verb) => `${verb}() { printf '%s\\0' ${verb} "$@"; }`).join('\n');

function shellWords(line) {
  const folder = mkdtempSync(join(tmpdir(), 'bm-quote-'));
  try {
    const env = { PATH: process.env.PATH };
    const out = execFileSync('/bin/sh', ['-c', `${prelude}\n${line}`], { cwd: folder, env, encoding: 'utf8' });
    assert.deepEqual(readdirSync(folder), [], 'the line ran nothing of the names');
    return out.split('\0').slice(0, -1);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test('the command lines, exactly', () => {
  const cases = [
    [duplicateLine('/h', [file('a.txt')], ['a.txt', 'a kopya.txt']), "cp -a '/h/a.txt' '/h/a kopya 2.txt'"],
    [duplicateLine('/h/', [file('x'), file('x.bak')], ['x', 'x.bak']), "cp -a '/h/x' '/h/x kopya' && cp -a '/h/x.bak' '/h/x kopya.bak'"],
    // Two duplicates made at once take distinct names.
    [duplicateLine('/h', [file('a.txt'), file('a.txt')], ['a.txt']), "cp -a '/h/a.txt' '/h/a kopya.txt' && cp -a '/h/a.txt' '/h/a kopya 2.txt'"],
    [duplicateLine('/h', [dir('src.d')], []), "cp -a '/h/src.d' '/h/src.d kopya'"],
    [compressLine('/h', [dir('a'), dir('b')], ['a', 'b']), "tar -czf '/h/Arşiv.tar.gz' -C '/h' -- 'a' 'b'"],
    [compressLine('/h', [dir('a'), dir('b')], ['a', 'b', 'Arşiv.tar.gz']), "tar -czf '/h/Arşiv.tar kopya.gz' -C '/h' -- 'a' 'b'"],
    [compressLine('/h', [dir('docs')], ['docs', 'docs.tar.gz']), "tar -czf '/h/docs.tar kopya.gz' -C '/h' -- 'docs'"],
    [extractLine('/h', file('a.ZIP')), "unzip -n -q '/h/a.ZIP' -d '/h'"],
    [extractLine('/h', file('a.tar.xz')), "tar -xkf '/h/a.tar.xz' -C '/h'"],
    [chmodLine('755', ['/h/a', '/h/b'], false), "chmod 755 '/h/a' '/h/b'"],
    [chmodLine('0750', ['/h/d'], true), "chmod -R 0750 '/h/d'"],
    [touchLine('/h/yeni.txt'), "touch '/h/yeni.txt'"],
    [moveLine(['/a/x', '/a/y'], '/b'), "mv -f '/a/x' '/a/y' '/b'/"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.equal(duplicateLine('/h', [], ['a']), null);
  assert.equal(compressLine('/h', [], ['a']), null);
  assert.equal(archiveName([file('one')], []), 'one.tar.gz');
});

test('the command lines give the shell exactly the hostile names as single words', () => {
  const cwd = `/srv/${hostile[0]} ${hostile[5]}`;
  const entries = hostile.map(file);
  const paths = hostile.map((name) => `${cwd}/${name}`);

  const dup = shellWords(duplicateLine(cwd, entries.slice(0, 3), []));
  assert.deepEqual(dup, [
    'cp', '-a', paths[0], `${cwd}/it's kopya`, 'cp', '-a', paths[1], `${cwd}/two words kopya`,
    'cp', '-a', paths[2], `${cwd}/line\nbreak kopya`,
  ]);
  assert.deepEqual(shellWords(compressLine(cwd, entries, [])), ['tar', '-czf', `${cwd}/Arşiv.tar.gz`, '-C', cwd, '--', ...hostile]);
  assert.deepEqual(shellWords(extractLine(cwd, file("x'$(id).zip"))), ['unzip', '-n', '-q', `${cwd}/x'$(id).zip`, '-d', cwd]);
  assert.deepEqual(shellWords(extractLine(cwd, file('-x.tgz'))), ['tar', '-xkf', `${cwd}/-x.tgz`, '-C', cwd]);
  assert.deepEqual(shellWords(chmodLine('644', paths, true)), ['chmod', '-R', '644', ...paths]);
  assert.deepEqual(shellWords(touchLine(paths[5])), ['touch', paths[5]]);
  assert.deepEqual(shellWords(moveLine(paths, cwd)), ['mv', '-f', ...paths, `${cwd}/`]);
});

test('the permission digits are checked again before the line is composed', () => {
  for (const mode of ['755', '0755', '7777', '000']) assert.ok(isOctalMode(mode), mode);
  for (const mode of ['9', '12345', '75', '758', ' 755', '755\n', '755;id', '', undefined, 755]) {
    assert.equal(isOctalMode(mode), false, JSON.stringify(mode));
    assert.throws(() => chmodLine(mode, ['/a'], false), RangeError);
  }
});

test('question and clipboard texts', () => {
  assert.equal(listPreview(['a', 'b', 'c']), `${n('a')}, ${n('b')}, ${n('c')}`);
  assert.equal(deleteQuestion(['a', 'b', 'c', 'd']), `4 öğe kalıcı olarak silinsin mi? ${n('a')}, ${n('b')}, ${n('c')}…`);
  assert.equal(deleteQuestion(['a']), `1 öğe kalıcı olarak silinsin mi? ${n('a')}`);
  assert.equal(copyPathText(['/h/a b', "/h/it's"]), "/h/a b\n/h/it's");
});

test('finishing the inline name editor', () => {
  const cases = [
    // text, start, commit, acceptUnchanged → outcome
    ['  b.txt ', 'a.txt', true, false, { commit: 'b.txt' }],
    ['a.txt', 'a.txt', true, false, { cancel: true }],
    // Left as it was, a name with blanks at its ends is not renamed to its trimmed form.
    [' a.txt\n', ' a.txt\n', true, false, { cancel: true }],
    ['Yeni klasör', 'Yeni klasör', true, true, { commit: 'Yeni klasör' }],
    ['   ', 'a', true, true, { cancel: true }],
    ['x/y', 'a', true, false, { cancel: true, notice: "Ad '/' içeremez." }],
    ['b', 'a', false, false, { cancel: true }],
  ];
  for (const [text, start, commit, accept, want] of cases) assert.deepEqual(judgeEditedName(text, start, commit, accept), want, text);
  const ends = [['notes.txt', 5], ['a.tar.gz', 5], ['.bashrc', 7], ['Yeni klasör', 11]];
  for (const [text, end] of ends) assert.equal(nameSelectionEnd(text), end, text);
});

test('a rename onto another row, "." or ".." is refused; a new item onto a listed row', () => {
  const others = ['docs', 'b.txt'];
  assert.equal(renameRefusal('docs', others), `${n('docs')} zaten var.`);
  assert.equal(renameRefusal('.', others), `${n('.')} zaten var.`);
  assert.equal(renameRefusal('..', others), `${n('..')} zaten var.`);
  assert.equal(renameRefusal('Docs', others), null);
  assert.equal(renameRefusal('...', others), null);
  assert.equal(newItemRefusal('Yeni klasör', new Set(['Yeni klasör'])), `${n('Yeni klasör')} zaten var.`);
  assert.equal(newItemRefusal('yeni.txt', ['a']), null);
});

test('terminal texts: exact, read back by the shell, refused with control characters', () => {
  const p = "/h/it's";
  const cases = [
    ['cd', [p], "cd '/h/it'\\''s'\n"],
    ['cat', [p], "cat '/h/it'\\''s'\n"],
    ['less', [p], "less '/h/it'\\''s'\n"],
    ['tail', [p], "tail -n 200 -f '/h/it'\\''s'\n"],
    ['editor', [p], "${EDITOR:-nano} '/h/it'\\''s'\n"],
    ['stat', ['/a', '/b c'], "stat '/a' '/b c'\n"],
    ['du', ['/a'], "du -sh '/a'\n"],
    ['paths', ['/a', '/b c'], "'/a' '/b c' "],
  ];
  for (const [kind, paths, want] of cases) assert.equal(terminalText(kind, paths), want, kind);

  const names = hostile.filter((name) => !hasControlChars(name)).map((name) => `/h/${name}`);
  assert.deepEqual(shellWords(terminalText('stat', names)), ['stat', ...names]);
  assert.deepEqual(shellWords(terminalText('editor', [names[5]])), ['nano', names[5]]);
  assert.deepEqual(shellWords(terminalText('tail', [names[3]])), ['tail', '-n', '200', '-f', names[3]]);

  for (const ch of ['\n', '\r', '\x1b', '\0', '\t', '\x7f', '\x85', '\x9f']) {
    assert.ok(hasControlChars(`a${ch}b`), JSON.stringify(ch));
    assert.equal(terminalText('cat', [`/h/a${ch}b`]), null);
    assert.equal(terminalText('stat', ['/ok', `/h/a${ch}b`]), null);
  }
  for (const text of ['plain', 'ğüşİ', '\u00a0nbsp', '$(id)']) assert.equal(hasControlChars(text), false, text);
  assert.ok(controlCharNotice.length > 0);
});
