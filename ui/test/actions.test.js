import { test } from 'node:test';
import assert from 'node:assert/strict';
import { markName as n } from '../src/lib/names.js';
import {
  clipKey, readClip, writeClip, srcOf, copyNotice, planReceive, receiveStep, existingNames, overwriteQuestion,
  dropMoves, dropTargetName, uploadPlan, fetchPlan, dragNeedsNotice,
} from '../src/lib/actions.js';

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(key) { return this.map.has(key) ? this.map.get(key) : null; }
  setItem(key, value) { this.map.set(key, String(value)); }
  removeItem(key) { this.map.delete(key); }
}
const brokenStorage = {
  getItem() { throw new Error('SecurityError'); },
  setItem() { throw new Error('QuotaExceededError'); },
  removeItem() { throw new Error('SecurityError'); },
};

test('the clipboard record round-trips through local storage; unreadable means empty', () => {
  const storage = new MemoryStorage();
  assert.equal(readClip(storage), null);
  const clip = { ...srcOf('sess', 'srv', '/h', [{ name: 'a', kind: 'dir', size: 1 }]), cut: true };
  assert.deepEqual(clip, { sessionId: 'sess', serverId: 'srv', dir: '/h', items: [{ name: 'a', kind: 'dir' }], cut: true });
  writeClip(storage, clip);
  assert.equal(storage.getItem(clipKey), JSON.stringify(clip));
  assert.deepEqual(readClip(storage), clip);
  writeClip(storage, null);
  assert.equal(storage.map.has(clipKey), false);
  for (const text of ['{not json', 'null', '5', '{"dir":"/"}']) {
    storage.setItem(clipKey, text);
    assert.equal(readClip(storage), null, text);
  }
  assert.equal(readClip(brokenStorage), null);
  assert.doesNotThrow(() => writeClip(brokenStorage, clip));
});

test('copy notice', () => {
  assert.equal(copyNotice(2, false, false), '2 öğe kopyalandı. Yapıştırmak için Ctrl+V.');
  assert.equal(copyNotice(1, true, true), '1 öğe kesildi. Yapıştırmak için ⌘V.');
});

const source = (dir, names, serverId = 'srv', sessionId = 'S1') =>
  ({ sessionId, serverId, dir, items: names.map((name) => ({ name, kind: 'dir' })) });

test('paste and drop: same folder does nothing, into itself is refused, otherwise labelled', () => {
  assert.deepEqual(planReceive(source('/h', ['a']), '/h', 'srv'), { skip: true });
  const into = { notice: 'Klasör kendi içine taşınamaz.' };
  assert.deepEqual(planReceive(source('/h', ['a']), '/h/a', 'srv'), into);
  assert.deepEqual(planReceive(source('/h', ['a', 'b']), '/h/b/deep', 'srv'), into);
  assert.deepEqual(planReceive(source('/', ['a']), '/a/x', 'srv'), into);
  // A sibling whose name only begins like the source is not inside it.
  assert.equal(planReceive(source('/h', ['a']), '/h/ab', 'srv').label, 'a');
  // On another server the same paths are other folders.
  assert.equal(planReceive(source('/h', ['a']), '/h', 'other').label, 'a');
  assert.deepEqual(planReceive(source('/h', ['a']), '/h/a', 'other').sources, ['/h/a']);
  const plan = planReceive(source('/h/', ['a', 'b']), '/t', 'srv');
  assert.deepEqual(plan, { names: ['a', 'b'], sources: ['/h/a', '/h/b'], sameServer: true, label: '2 öğe' });
});

test('moves within a server rename, or run one mv -f over conflicts; everything else copies', () => {
  const plan = planReceive(source('/h', ['a', "it's"]), '/t', 'srv');
  assert.deepEqual(receiveStep(plan, '/t', true, []), {
    renames: [{ from: '/h/a', to: '/t/a' }, { from: "/h/it's", to: "/t/it's" }],
  });
  assert.deepEqual(receiveStep(plan, '/t', true, ['a']), { exec: "mv -f '/h/a' '/h/it'\\''s' '/t'/" });
  assert.deepEqual(receiveStep(plan, '/t', false, ['a']), { copy: { srcPaths: ['/h/a', "/h/it's"], dstDir: '/t' }, deleteAfter: [] });
  const across = planReceive(source('/h', ['a']), '/t', 'other');
  assert.deepEqual(receiveStep(across, '/t', true, []), { copy: { srcPaths: ['/h/a'], dstDir: '/t' }, deleteAfter: ['/h/a'] });
});

test('overwrite question: exact names in listing order, dot-files included', () => {
  const listing = [{ name: '.env' }, { name: 'b' }, { name: 'A' }, { name: 'a' }, { name: 'c' }, { name: 'd' }];
  assert.deepEqual(existingNames(listing, ['a', 'b', '.env', 'zz']), ['.env', 'b', 'a']);
  assert.deepEqual(existingNames(listing, ['x']), []);
  assert.equal(overwriteQuestion(['b', 'a']), `2 öğe hedefte zaten var: ${n('b')}, ${n('a')}. Üzerine yazılsın mı?`);
  assert.equal(overwriteQuestion(['a', 'b', 'c', 'd']), `4 öğe hedefte zaten var: ${n('a')}, ${n('b')}, ${n('c')}…. Üzerine yazılsın mı?`);
});

test('drops: move only within one session without Alt; a dragged folder is no target', () => {
  const src = source('/h', ['a']);
  assert.equal(dropMoves(src, 'S1', false), true);
  assert.equal(dropMoves(src, 'S1', true), false);
  assert.equal(dropMoves(src, 'S2', false), false); // another tab or window of the same server copies

  const row = (name, kind = 'dir', fake = false) => ({ name, e: { name, kind }, fake });
  assert.equal(dropTargetName(row('b'), src, 'S1', '/h'), 'b');
  assert.equal(dropTargetName(row('a'), src, 'S1', '/h'), ''); // one of the dragged items
  assert.equal(dropTargetName(row('a'), src, 'S2', '/h'), 'a'); // same name, other session
  assert.equal(dropTargetName(row('a'), src, 'S1', '/other'), 'a');
  assert.equal(dropTargetName(row('f', 'file'), src, 'S1', '/h'), '');
  assert.equal(dropTargetName(row('l', 'link'), undefined, 'S1', '/h'), '');
  assert.equal(dropTargetName(row('\0new', 'dir', true), undefined, 'S1', '/h'), '');
  assert.equal(dropTargetName(undefined, undefined, 'S1', '/h'), '');
  assert.equal(dropTargetName(row('b'), undefined, 'S1', '/h'), 'b');
});

test('uploads: one transfer per file, one tree per parent folder with its label', () => {
  const paths = ['/l/one/f.txt', '/l/one/d1', '/l/two/d2', '/l/one/d3', 'C:\\w\\x.bin'];
  const plan = uploadPlan(paths, [false, true, true, true, false], '/t/');
  assert.deepEqual(plan.files, [
    { label: 'f.txt', local: '/l/one/f.txt', remote: '/t/f.txt' },
    { label: 'x.bin', local: 'C:\\w\\x.bin', remote: '/t/x.bin' },
  ]);
  assert.deepEqual(plan.trees, [
    { label: '2 klasör', locals: ['/l/one/d1', '/l/one/d3'] },
    { label: 'd2', locals: ['/l/two/d2'] },
  ]);
});

test('downloads: links count as files, folders go as one tree', () => {
  const entries = [{ name: 'a', kind: 'dir' }, { name: 'l', kind: 'link' }, { name: 'b', kind: 'dir' }, { name: 'f', kind: 'file' }];
  assert.deepEqual(fetchPlan('/h', entries), {
    files: [{ label: 'l', name: 'l', remote: '/h/l' }, { label: 'f', name: 'f', remote: '/h/f' }],
    tree: { label: '2 klasör', remotes: ['/h/a', '/h/b'] },
  });
  assert.deepEqual(fetchPlan('/h', [{ name: 'only', kind: 'dir' }]).tree, { label: 'only', remotes: ['/h/only'] });
  assert.equal(fetchPlan('/h', [{ name: 'f', kind: 'file' }]).tree, null);
});

test('dragging out first says it downloads for folders and files over 20 MiB', () => {
  assert.equal(dragNeedsNotice([{ kind: 'file', size: 20971520 }]), false);
  assert.equal(dragNeedsNotice([{ kind: 'file', size: 20971521 }]), true);
  assert.equal(dragNeedsNotice([{ kind: 'file', size: 1 }, { kind: 'dir', size: 0 }]), true);
});
