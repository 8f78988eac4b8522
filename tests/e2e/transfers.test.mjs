// Uploads and downloads through the real app against a real sshd, with SFTP and in shell mode (SCP
// for files, tar streams for trees): a local tree dropped onto the view from the desktop, a file and
// a tree fetched through the save and open panels, a download that fails, and what the transfers
// panel shows meanwhile. The e2e app stands in for the desktop: `test_drop` delivers the drop through
// the window's native drop events, `test_dialog_answer` answers the next panel. The sshd runs on
// this machine, so the server's side is read straight from its disk.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFile } from 'node:child_process';
import { chmod, lstat, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { evaluate, snap, until } from './webdriver.mjs';
import { cleanup } from './peers.mjs';
import { clickRow, menuEntry, notices, pressKey, removeFolder, typePath, viewAt, withTab } from './tab.mjs';

after(cleanup);

const modes = [
  [true, 'sftp'],
  [false, 'shell'],
];

const odd = 'it\'s a "quoted" name.txt';
const mib = (n) => randomBytes(n * 1024 * 1024);

// A tree with what tends to break a transfer: depth, an empty folder, quotes and blanks, a few MiB.
const tree = () => ({
  project: {
    src: { lib: { 'deep.c': 'int main(void) { return 0; }\n' }, 'a b.txt': 'spaced\n' },
    empty: {},
    [odd]: 'odd\n',
    'blob.bin': mib(3),
  },
  [odd]: 'top odd\n',
  'big 4MiB.bin': mib(4),
});

/** Every path under `root` with its kind and, for files, the sha256 of its bytes. */
async function digest(root) {
  const out = {};
  const walk = async (dir, rel) => {
    for (const name of (await readdir(dir)).sort()) {
      const path = join(dir, name);
      const key = rel ? `${rel}/${name}` : name;
      const info = await lstat(path);
      if (info.isDirectory()) {
        out[key] = 'dir';
        await walk(path, key);
      } else out[key] = createHash('sha256').update(await readFile(path)).digest('hex');
    }
  };
  await walk(root, '');
  return out;
}

/** A local folder built from `entries` (name → string or Buffer for a file, object for a folder). */
async function localFolder(entries, prefix = 'bm-e2e-local-') {
  const root = await mkdtemp(join(tmpdir(), prefix));
  const build = async (dir, items) => {
    for (const [name, value] of Object.entries(items)) {
      const path = join(dir, name);
      if (typeof value === 'string' || Buffer.isBuffer(value)) await writeFile(path, value);
      else {
        await mkdir(path);
        await build(path, value);
      }
    }
  };
  await build(root, entries);
  return root;
}

/** The same on the server's side: a folder the test user owns (tab.mjs's makeFolder takes no Buffers). */
async function serverFolder(user, entries) {
  const root = await localFolder(entries, 'bm-e2e-srv-');
  await chmod(root, 0o755);
  await promisify(execFile)('chown', ['-R', user, root]);
  return root;
}

// A command of the e2e app, invoked from the page.
const backend = (s, cmd, args) => s.run(async (cmd, args) => window.__BRACKMOOR_SHELL__.invoke(cmd, args), cmd, args);

/**
 * Records every state the transfers panel goes through: for each change, its rows with label,
 * direction mark, speed text, bar value and maximum, and whether the row is marked done.
 */
const recordPanel = (s) =>
  evaluate(s, () => {
    const box = document.getElementById('transfers');
    const log = [];
    const take = () =>
      log.push({
        hidden: box.hidden,
        rows: [...box.querySelectorAll('.tr')].map((r) => ({
          label: r.querySelector('.tr-name').textContent,
          title: r.title,
          dir: r.querySelector('.tr-dir').textContent,
          speed: r.querySelector('.tr-speed').textContent,
          value: r.querySelector('progress').value,
          max: r.querySelector('progress').max,
          done: r.classList.contains('done'),
        })),
      });
    window.__panelObserver?.disconnect();
    window.__panelObserver = new MutationObserver(take);
    window.__panelObserver.observe(box, { subtree: true, childList: true, attributes: true, characterData: true });
    window.__panelLog = log;
    take();
    return true;
  });

const panelLog = (s) => evaluate(s, () => window.__panelLog);

/** The states of one row across the log, in order. */
const rowStates = (log, label) => log.flatMap((state) => state.rows.filter((r) => r.label === label));

// Waits until every label has a row marked done in the panel, and resolves to the panel's log.
const allDone = (s, labels, timeoutMs = 60000) =>
  until(s, (labels) => {
    const rows = [...document.querySelectorAll('#transfers .tr.done .tr-name')].map((e) => e.textContent);
    return labels.every((l) => rows.includes(l));
  }, [labels], timeoutMs).catch((e) => {
    throw new Error(`waiting for done rows ${JSON.stringify(labels)}: ${e.message}`);
  }).then(() => panelLog(s));

/** A row ends done with a full bar, after showing the average speed. */
function assertFinished(log, label, dir) {
  const states = rowStates(log, label);
  assert.ok(states.length, `no row ${label} in the panel`);
  const last = states.at(-1);
  assert.deepEqual({ dir: last.dir, title: last.title, done: last.done, full: last.value === last.max }, { dir, title: label, done: true, full: true }, label);
  assert.match(last.speed, /^[\d,.]+ (B|KB|MB|GB)\/sn$/, `${label} speed`);
  return states;
}

/** A point in the empty part of the shown view's list, in page pixels. */
const blankPoint = (s) =>
  evaluate(s, () => {
    const body = document.querySelector('#views .view:not([hidden]) .list-body');
    const box = body.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.bottom - 40) };
  });

for (const [sftp, mode] of modes) {
  test(`a local tree dropped onto the view lands byte-exact (${mode})`, async () => {
    const local = await localFolder(tree());
    try {
      await withTab({ sftp }, async ({ s, sshd }) => {
        const dir = await serverFolder(sshd.user, { inbox: {} });
        try {
          await typePath(s, dir);
          await viewAt(s, dir, (names) => names.includes('inbox'));
          await recordPanel(s);

          const dropped = ['project', odd, 'big 4MiB.bin'].map((n) => join(local, n));
          const at = await blankPoint(s);
          await backend(s, 'test_drop', { label: 'main', ...at, paths: dropped });
          const log = await allDone(s, ['project', odd, 'big 4MiB.bin']);

          assert.deepEqual(await digest(dir), { inbox: 'dir', ...(await digest(local)) });
          assertFinished(log, 'project', '↑');
          assertFinished(log, odd, '↑');
          const big = assertFinished(log, 'big 4MiB.bin', '↑');
          // The first progress message is always painted, so a file of many chunks shows a part-way bar.
          assert.ok(big.some((r) => r.value > 0 && r.value < r.max && r.max === 4 * 1024 * 1024 && r.speed), JSON.stringify(big));
          // Rows stand in the order the transfers started: files first, then the tree.
          assert.deepEqual(log.at(-1).rows.map((r) => r.label), [odd, 'big 4MiB.bin', 'project']);
          await viewAt(s, dir, (names) => ['project', "it's a \"quoted\" name.txt", 'big 4MiB.bin'].every((n) => names.includes(n)));
          assert.deepEqual(await notices(s), []);

          // A drop onto a folder row goes into that folder.
          const row = await evaluate(s, () => {
            const r = [...document.querySelectorAll('#views .view:not([hidden]) .rows .row')].find((e) => e.querySelector('.c-name').textContent === 'inbox');
            const box = r.getBoundingClientRect();
            return { x: Math.round(box.left + 40), y: Math.round(box.top + box.height / 2) };
          });
          await backend(s, 'test_drop', { label: 'main', ...row, paths: [join(local, odd)] });
          await until(s, (odd) => [...document.querySelectorAll('#transfers .tr.done .tr-name')].filter((e) => e.textContent === odd).length === 2, [odd], 30000);
          assert.equal(await readFile(join(dir, 'inbox', odd), 'utf8'), 'top odd\n');

          // 3 s after the last transfer the panel is hidden and emptied.
          await until(s, () => document.getElementById('transfers').hidden && !document.querySelector('#transfers .tr'), [], 8000);
        } finally {
          await removeFolder(dir);
        }
      });
    } finally {
      await rm(local, { recursive: true, force: true });
    }
  });

  test(`a file and a tree downloaded through the panels, and one that fails (${mode})`, async () => {
    const local = await mkdtemp(join(tmpdir(), 'bm-e2e-down-'));
    const remote = { 'report 1.txt': 'report\n', 'gone.txt': 'soon gone\n', tree: tree().project };
    try {
      await withTab({ sftp }, async ({ s, sshd }) => {
        const dir = await serverFolder(sshd.user, remote);
        try {
          await typePath(s, dir);
          await viewAt(s, dir, (names) => names.includes('gone.txt'));
          await recordPanel(s);

          // One file: the save panel, titled and named after the row.
          const saved = join(local, 'saved report.txt');
          await backend(s, 'test_dialog_answer', { answer: saved });
          await menuEntry(s, 'report 1.txt', 'İndir…');
          await allDone(s, ['report 1.txt']);
          assert.equal(await readFile(saved, 'utf8'), 'report\n');

          // A folder: the open panel choosing one folder, the tree fetched into it.
          await backend(s, 'test_dialog_answer', { answer: local });
          await menuEntry(s, 'tree', 'İndir…');
          const log = await allDone(s, ['tree']);
          assert.deepEqual(await digest(join(local, 'tree')), await digest(join(dir, 'tree')));
          assertFinished(log, 'report 1.txt', '↓');
          assertFinished(log, 'tree', '↓');
          assert.deepEqual(await backend(s, 'test_dialogs', {}), [
            { operation: 'dialog.save', args: { title: 'İndir', defaultPath: 'report 1.txt' } },
            { operation: 'dialog.open', args: { title: 'İndirme klasörü seç', directory: true, multiple: false } },
          ]);

          // Removed on the server after it was listed: the row leaves at once, a notice says why,
          // and nothing is left behind locally.
          await rm(join(dir, 'gone.txt'));
          await backend(s, 'test_dialog_answer', { answer: join(local, 'gone.txt') });
          await menuEntry(s, 'gone.txt', 'İndir…');
          const notice = await until(s, () => [...document.querySelectorAll('#toasts .toast span')].map((t) => t.textContent).find((t) => t.startsWith('gone.txt: ')) ?? null, [], 30000);
          // Over SFTP the client's status text; over SCP the exchange's own words.
          assert.match(notice, sftp ? /^gone\.txt: No such file: \S/ : /^gone\.txt: scp: \S/);
          const gone = rowStates(await panelLog(s), 'gone.txt');
          assert.ok(gone.length && !gone.some((r) => r.done), JSON.stringify(gone));
          assert.equal(await evaluate(s, () => [...document.querySelectorAll('#transfers .tr-name')].some((e) => e.textContent === 'gone.txt')), false);
          assert.deepEqual((await readdir(local)).sort(), ['saved report.txt', 'tree']);

          // A cancelled panel transfers nothing.
          await backend(s, 'test_dialog_answer', { answer: null });
          await menuEntry(s, 'report 1.txt', 'İndir…');
          await until(s, () => document.getElementById('transfers').hidden, [], 8000);
          assert.deepEqual((await readdir(local)).sort(), ['saved report.txt', 'tree']);
        } finally {
          await removeFolder(dir);
        }
      });
    } finally {
      await rm(local, { recursive: true, force: true });
    }
  });
}

// What the panel looks like with a few rows: two finished, one part-way (a large upload), beside the
// notice of one that failed. The large file is sparse here, so it costs the disk nothing to read.
// A copy within one server runs as one cp there and counts no bytes: its row shows no speed.
test('a copy within one server shows no speed', async () => {
  await withTab({ sftp: true }, async ({ s, sshd }) => {
    const dir = await serverFolder(sshd.user, { from: { 'part.bin': randomBytes(300 * 1024) }, to: {} });
    try {
      await typePath(s, join(dir, 'from'));
      await viewAt(s, join(dir, 'from'), (names) => names.includes('part.bin'));
      await clickRow(s, 'part.bin');
      await pressKey(s, 'c', { ctrl: true });
      await typePath(s, join(dir, 'to'));
      await viewAt(s, join(dir, 'to'));
      await recordPanel(s);
      await pressKey(s, 'v', { ctrl: true });
      const log = await allDone(s, ['part.bin']);
      const states = rowStates(log, 'part.bin');
      assert.ok(states.length > 0);
      assert.deepEqual(states.map((r) => r.speed).filter((t) => t !== ''), []);
      assert.ok(states.at(-1).done && states.at(-1).value === states.at(-1).max);
      assert.deepEqual(await readFile(join(dir, 'to', 'part.bin')), await readFile(join(dir, 'from', 'part.bin')));
    } finally {
      await removeFolder(dir);
    }
  });
});

test('the transfers panel with finished, running and failed transfers (light theme)', async () => {
  const local = await localFolder({ 'notes.txt': 'notes\n', photos: { 'a.jpg': mib(1), 'b.jpg': mib(1) } });
  const big = join(local, 'backup-2026-12.tar');
  await writeFile(big, '');
  await promisify(execFile)('truncate', ['-s', '1G', big]);
  try {
    await withTab({ sftp: true, theme: 'Adwaita' }, async ({ s, sshd }) => {
      const dir = await serverFolder(sshd.user, { 'gone.txt': 'x\n' });
      try {
        await typePath(s, dir);
        await viewAt(s, dir, (names) => names.includes('gone.txt'));
        await rm(join(dir, 'gone.txt'));
        await backend(s, 'test_dialog_answer', { answer: join(local, 'gone.txt') });
        await menuEntry(s, 'gone.txt', 'İndir…');
        await backend(s, 'test_drop', { label: 'main', ...(await blankPoint(s)), paths: [join(local, 'notes.txt'), big, join(local, 'photos')] });
        const shown = await until(s, () => {
          const rows = [...document.querySelectorAll('#transfers .tr')];
          const bar = rows.find((r) => r.title === 'backup-2026-12.tar')?.querySelector('progress');
          const part = bar && bar.value / bar.max;
          const toast = [...document.querySelectorAll('#toasts .toast span')].some((t) => t.textContent.startsWith('gone.txt: '));
          return rows.length === 3 && rows.filter((r) => r.classList.contains('done')).length === 2 && toast && part > 0.05 && part < 0.9 ? part : null;
        }, [], 60000).catch((e) => {
          throw new Error(`waiting for two done rows, the large one part-way and the failure's notice: ${e.message}`);
        });
        assert.ok(shown > 0.05);
        await snap(s, 'transfers-panel-light');
        await allDone(s, ['backup-2026-12.tar'], 120000);
      } finally {
        await removeFolder(dir);
      }
    });
  } finally {
    await rm(local, { recursive: true, force: true });
  }
});
