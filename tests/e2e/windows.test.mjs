// The clipboard, further windows and the drag of rows between views, through the real app against
// real sshds (with SFTP and in shell mode): copy and cut then paste within one server, into a tab on
// another server and into another window (the clipboard lives in storage shared by all windows), the
// overwrite question answered both ways, a window opened from the page at its place beside its
// opener, and rows dragged into another window's view and onto another tab. The sshds run on this
// machine, so what reached the server is read straight from the disk.
//
// A drag starts from pointer events dispatched by script in the source window (WebDriver's pointer
// stays inside one view); from there on everything is the app's own: the windows' geometry from the
// shell, the hit test over every window, the `xdrag` messages through the shell, the spring of a tab,
// the drop handling in the target view and the copy on the server.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { lstat, mkdir, readFile, writeFile } from 'node:fs/promises';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { evaluate, snap, startApp, until } from './webdriver.mjs';
import { appHome, cleanup, startSshd, storePassword, writeServers } from './peers.mjs';
import { clickRow, makeFolder, notices, pressKey, removeFolder, typePath, viewAt, viewState } from './tab.mjs';

const run = promisify(execFile);

after(cleanup);

const modes = [
  [true, 'sftp'],
  [false, 'shell'],
];

const exists = (path) => lstat(path).then(() => true, () => false);
const read = (path) => readFile(path, 'utf8');

const fixture = () => ({
  'a.txt': 'alpha\n',
  'b.txt': 'bravo\n',
  sub: { 'inner.txt': 'inner\n', deep: { 'd.txt': 'deep\n' } },
  docs: { 'b.txt': 'old bravo\n' },
});

/**
 * Starts one sshd per entry of `servers` ({ name, sftp }, or { name, of: i } for another saved
 * server on the sshd of entry i), saves them with their passwords, starts
 * the app and gives each server a fixture folder. Runs fn({ s, servers: [{ id, name, sshd, dir }] })
 * with the main window selected and no tab open; stops everything afterwards.
 */
async function withServers(servers, fn) {
  const started = [];
  let app;
  try {
    for (const { name, sftp, of } of servers) {
      const sshd = of === undefined ? await startSshd({ sftp }) : started[of].sshd;
      started.push({ id: randomUUID(), name, sshd, dir: await makeFolder(sshd.user, fixture()) });
    }
    const { home, configDir } = await appHome();
    await writeServers(configDir, started.map(({ id, name, sshd }) => ({ id, name, host: '127.0.0.1', port: sshd.port, user: sshd.user, auth: 'password' })));
    for (const { id, sshd } of started) await storePassword(id, sshd.password);
    app = await startApp({ env: { HOME: home, GTK_THEME: 'Adwaita' } });
    await app.session.switchToLabel('main');
    await fn({ s: app.session, servers: started });
  } finally {
    await app?.stop();
    for (const { dir } of started) await removeFolder(dir);
    for (const sshd of new Set(started.map((server) => server.sshd))) await sshd.stop();
  }
}

/** Opens a tab on the server from its card (switching to it when open) and shows `dir` in it. */
async function openTab(s, server, dir = server.dir) {
  await until(s, (id) => {
    const card = document.querySelector(`#home-cards [data-id="${id}"]`);
    if (!card) return false;
    card.click();
    return true;
  }, [server.id], 15000);
  await until(s, (name) => document.querySelector('#tabs .tab.active span')?.textContent === name &&
    !!document.querySelector('#views .view:not([hidden]) .crumbs button:last-of-type'), [server.name], 30000);
  await goTo(s, dir);
}

/** Shows `dir` in the shown view through its path field. */
async function goTo(s, dir) {
  await typePath(s, dir);
  return viewAt(s, dir, (names) => names.length > 0);
}

const showTab = (s, index) =>
  s.run(async (index) => {
    document.querySelector(`#tabs .tab[data-i="${index}"]`).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
  }, index);

/** Selects `name` alone and copies (or cuts) it with the keyboard. */
async function copyRow(s, name, cut = false) {
  await clickRow(s, name);
  await pressKey(s, cut ? 'x' : 'c', { ctrl: true });
}

const paste = (s) => pressKey(s, 'v', { ctrl: true });

/** The clipboard as this window's storage holds it. */
const clip = (s) => s.run(async () => JSON.parse(localStorage.getItem('brackmoor.clip') ?? 'null'));

/**
 * Waits until this window's storage holds the clipboard of `name` (cut or copied) that another
 * window wrote: storage written in one window reaches the others' pages a moment later.
 */
const clipArrives = (s, name, cut) =>
  until(s, (name, cut) => {
    const value = JSON.parse(localStorage.getItem('brackmoor.clip') ?? 'null');
    return value?.cut === cut && value.items.length === 1 && value.items[0].name === name;
  }, [name, cut], 5000);

/** Waits for the overwrite question, answers it, and resolves to its text. */
async function answerOverwrite(s, yes) {
  const text = await until(s, () => document.querySelector('.modal .modal-text')?.textContent ?? null);
  await s.run(async (yes) => document.querySelector(yes ? '.modal [data-yes]' : '.modal [data-no]').click(), yes);
  return text;
}

/** Waits until the file at `path` holds `text` (the page's work ends after the key that starts it). */
async function holds(path, text, what = path) {
  const end = Date.now() + 15000;
  let last;
  while (Date.now() < end) {
    last = await read(path).catch(() => null);
    if (last === text) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} to hold ${JSON.stringify(text)} (has ${JSON.stringify(last)})`);
}

async function gone(path) {
  const end = Date.now() + 15000;
  while (Date.now() < end) {
    if (!(await exists(path))) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${path} to go`);
}

// ---- windows ----------------------------------------------------------------------------------

/** Every window's label and geometry, as the shell tells the page (physical pixels). */
const geometries = (s) =>
  s.run(async () => {
    const shell = window.__BRACKMOOR_SHELL__;
    const windows = await shell.getAllWindows();
    return Promise.all(windows.map(async (w) => ({
      label: w.label,
      inner: await w.innerPosition(),
      innerSize: await w.innerSize(),
      outer: await w.outerPosition(),
      scale: await w.scaleFactor(),
      title: await w.title(),
    })));
  });

/** Opens a window with the page's shortcut (at the shown view's server and folder); its label. */
async function newWindow(s) {
  const before = (await geometries(s)).map((g) => g.label);
  await s.run(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', code: 'KeyN', ctrlKey: true, bubbles: true, cancelable: true })));
  const end = Date.now() + 15000;
  while (Date.now() < end) {
    const added = (await geometries(s)).map((g) => g.label).filter((l) => !before.includes(l));
    if (added.length === 1) return added[0];
    await sleep(100);
  }
  throw new Error('timed out waiting for a new window in the shell\'s list');
}

/** The top-level X windows titled Brackmoor: { x, y, w, h } each, as the X server places them. */
async function xWindows() {
  const { stdout } = await run('xwininfo', ['-root', '-children']);
  const ids = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) "Brackmoor":/gm)].map((m) => m[1]);
  const out = [];
  for (const id of ids) {
    const { stdout: info } = await run('xwininfo', ['-id', id]);
    const n = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    if (/Map State: IsViewable/.test(info)) out.push({ x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), w: n('Width'), h: n('Height') });
  }
  return out;
}

/** The whole X screen (every window as it is placed) as tests/output/{name}.png. */
async function screen(name) {
  const dir = process.env.BRACKMOOR_E2E_OUTPUT ?? new URL('../output/', import.meta.url).pathname;
  await mkdir(dir, { recursive: true });
  await sleep(400);
  await run('import', ['-window', 'root', join(dir, `${name}.png`)]);
}

// ---- drags ------------------------------------------------------------------------------------

/** A press on the named row of the shown view and a move past the drag threshold: the drag starts. */
const pressAndPull = (s, name) =>
  s.run(async (name) => {
    const view = document.querySelector('#views .view:not([hidden])');
    const row = [...view.querySelectorAll('.rows .row')].find((r) => r.querySelector('.c-name').textContent === name);
    if (!row) throw new Error(`no row ${name}`);
    const box = row.getBoundingClientRect();
    const at = { clientX: box.left + 30, clientY: box.top + box.height / 2 };
    row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1, ...at }));
    window.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons: 1, clientX: at.clientX + 8, clientY: at.clientY + 2 }));
    if (!document.querySelector('.drag-ghost')) throw new Error('the drag did not start');
  }, name);

/** Moves (or releases, `up`) the pointer of the running drag to page point (x, y) of the source window. */
const pointer = (s, x, y, up = false) =>
  s.run(async (x, y, up) => {
    window.dispatchEvent(new MouseEvent(up ? 'mouseup' : 'mousemove', { bubbles: true, button: 0, buttons: up ? 0 : 1, clientX: x, clientY: y }));
  }, x, y, up);

/** The page point at the middle of the named row of the shown view, or of its tab `tab`. */
const pointOf = (s, { row, tab }) =>
  s.run(async (row, tab) => {
    const el = tab !== null
      ? document.querySelector(`#tabs .tab[data-i="${tab}"]`)
      : [...document.querySelectorAll('#views .view:not([hidden]) .rows .row')].find((r) => r.querySelector('.c-name').textContent === row);
    if (!el) throw new Error(`no ${tab !== null ? `tab ${tab}` : `row ${row}`}`);
    const box = el.getBoundingClientRect();
    return { x: box.left + Math.min(40, box.width / 2), y: box.top + box.height / 2 };
  }, row ?? null, tab ?? null);

const rowClass = (s, name) =>
  s.run(async (name) => [...document.querySelectorAll('#views .view:not([hidden]) .rows .row')]
    .find((r) => r.querySelector('.c-name').textContent === name)?.className ?? null, name);

// ---- cases ------------------------------------------------------------------------------------

for (const [sftp, mode] of modes) {
  test(`copy, cut and paste within one server, and the overwrite question (${mode})`, async () => {
    await withServers([{ name: 'lab', sftp }], async ({ s, servers: [lab] }) => {
      const { dir } = lab;
      await openTab(s, lab);

      // Into the folder the items came from: nothing is copied and nothing is said; a cut pasted
      // there empties the clipboard and moves nothing.
      await copyRow(s, 'a.txt');
      assert.deepEqual(await notices(s), ['1 öğe kopyalandı. Yapıştırmak için Ctrl+V.']);
      await paste(s);
      await sleep(500);
      assert.deepEqual((await viewState(s)).names.sort(), ['a.txt', 'b.txt', 'docs', 'sub']);
      assert.equal((await clip(s)).cut, false);
      await copyRow(s, 'a.txt', true);
      await paste(s);
      await until(s, () => localStorage.getItem('brackmoor.clip') === null);
      await sleep(300);
      assert.deepEqual((await viewState(s)).names.sort(), ['a.txt', 'b.txt', 'docs', 'sub']);

      // A copied file and a cut folder pasted into docs: the copy keeps its source, the cut does not.
      await copyRow(s, 'a.txt');
      await goTo(s, join(dir, 'docs'));
      await paste(s);
      await viewAt(s, join(dir, 'docs'), (names) => names.includes('a.txt'));
      await holds(join(dir, 'docs', 'a.txt'), 'alpha\n');
      assert.equal(await read(join(dir, 'a.txt')), 'alpha\n');
      assert.equal((await clip(s)).cut, false, 'a copy stays on the clipboard');

      await goTo(s, dir);
      await copyRow(s, 'sub', true);
      await goTo(s, join(dir, 'docs'));
      await paste(s);
      await viewAt(s, join(dir, 'docs'), (names) => names.includes('sub'));
      await holds(join(dir, 'docs', 'sub', 'deep', 'd.txt'), 'deep\n');
      assert.equal(await exists(join(dir, 'sub')), false);
      assert.equal(await clip(s), null, 'a cut is pasted once');

      // A folder pasted into its own subfolder is refused, also as a copy.
      await copyRow(s, 'sub');
      await goTo(s, join(dir, 'docs', 'sub', 'deep'));
      await paste(s);
      await until(s, () => [...document.querySelectorAll('#toasts .toast span')].some((t) => t.textContent === 'Klasör kendi içine taşınamaz.'));
      assert.equal(await exists(join(dir, 'docs', 'sub', 'deep', 'sub')), false);

      // b.txt exists in docs: a copy declined leaves it; a cut agreed to overwrites it (one mv -f).
      await goTo(s, dir);
      await copyRow(s, 'b.txt');
      await goTo(s, join(dir, 'docs'));
      await paste(s);
      assert.equal(await answerOverwrite(s, false), '1 öğe hedefte zaten var: b.txt. Üzerine yazılsın mı?');
      await sleep(500);
      assert.equal(await read(join(dir, 'docs', 'b.txt')), 'old bravo\n');

      await goTo(s, dir);
      await copyRow(s, 'b.txt', true);
      await goTo(s, join(dir, 'docs'));
      await paste(s);
      await answerOverwrite(s, true);
      await holds(join(dir, 'docs', 'b.txt'), 'bravo\n');
      await gone(join(dir, 'b.txt'));
      await goTo(s, dir);
      assert.deepEqual((await viewState(s)).names.sort(), ['a.txt', 'docs']);
    });
  });
}

test('copy and cut between tabs of other servers (sftp to shell mode and back, and one host saved twice)', async () => {
  const servers = [{ name: 'lab', sftp: true }, { name: 'bare', sftp: false }, { name: 'twin', of: 0 }];
  await withServers(servers, async ({ s, servers: [lab, bare, twin] }) => {
    await openTab(s, lab);
    await openTab(s, bare);
    await showTab(s, 0);
    await viewAt(s, lab.dir);

    // A folder tree copied from one server into the other's folder.
    await copyRow(s, 'sub');
    await showTab(s, 1);
    await goTo(s, join(bare.dir, 'docs'));
    await paste(s);
    await viewAt(s, join(bare.dir, 'docs'), (names) => names.includes('sub'));
    await holds(join(bare.dir, 'docs', 'sub', 'deep', 'd.txt'), 'deep\n');
    assert.equal(await read(join(lab.dir, 'sub', 'inner.txt')), 'inner\n');

    // A cut between servers: copied, then the source deleted on its own server.
    await goTo(s, bare.dir);
    await copyRow(s, 'a.txt', true);
    // What the paste copies is what the file holds then.
    await writeFile(join(bare.dir, 'a.txt'), 'bare alpha\n');
    await showTab(s, 0);
    await viewAt(s, lab.dir);
    await goTo(s, join(lab.dir, 'docs'));
    await paste(s);
    await viewAt(s, join(lab.dir, 'docs'), (names) => names.includes('a.txt'));
    await holds(join(lab.dir, 'docs', 'a.txt'), 'bare alpha\n');
    await gone(join(bare.dir, 'a.txt'));

    // Another saved server on the same host is another server to the page: its tab gets a copy
    // through its own session, the source untouched.
    await openTab(s, twin, join(twin.dir, 'docs'));
    await showTab(s, 0);
    await viewAt(s, join(lab.dir, 'docs'), (names) => names.includes('a.txt'));
    await copyRow(s, 'a.txt');
    await showTab(s, 2);
    await paste(s);
    await viewAt(s, join(twin.dir, 'docs'), (names) => names.includes('a.txt'));
    await holds(join(twin.dir, 'docs', 'a.txt'), 'bare alpha\n');
    assert.equal(await read(join(lab.dir, 'docs', 'a.txt')), 'bare alpha\n');
    assert.deepEqual(await notices(s).then((n) => n.filter((t) => !t.includes('öğe'))), []);
  });
});


for (const [sftp, mode] of modes) {
  test(`a window opened from the page, and the clipboard crossing to it (${mode})`, async () => {
    await withServers([{ name: 'lab', sftp }], async ({ s, servers: [lab] }) => {
      const { dir } = lab;
      await openTab(s, lab);
      // The opener away from the corner, so the offset is seen to follow it.
      await s.request('POST', '/window/rect', { x: 100, y: 80 });
      await until(s, () => window.__BRACKMOOR_SHELL__.getCurrentWindow().outerPosition().then((p) => p.x === 100 && p.y === 80));
      const t0 = Date.now();
      const label = await newWindow(s);
      const main = (await geometries(s)).find((g) => g.label === 'main');
      assert.match(label, /^w-\d+-0$/);
      const stamp = Number(label.split('-')[1]);
      assert.ok(stamp >= t0 - 1000 && stamp <= Date.now(), `label time ${stamp}`);

      // 40 logical pixels right of and below its opener, 1200 × 760, titled Brackmoor: as the
      // shell reads it and as the X server has placed it.
      const place = await until(s, (label) => window.__BRACKMOOR_SHELL__.getAllWindows()
        .then((all) => all.find((w) => w.label === label))
        .then((w) => Promise.all([w.outerPosition(), w.innerSize(), w.title()]))
        .then(([outer, size, title]) => (size.width > 0 ? { outer, size, title } : null)), [label], 15000);
      const want = { x: main.outer.x / main.scale + 40, y: main.outer.y / main.scale + 40 };
      assert.deepEqual(place, {
        outer: { x: want.x * main.scale, y: want.y * main.scale },
        size: { width: 1200 * main.scale, height: 760 * main.scale },
        title: 'Brackmoor',
      });
      const xs = await xWindows();
      assert.ok(xs.some((w) => w.x === want.x && w.y === want.y && w.w === 1200 && w.h === 760), JSON.stringify(xs));

      // The new window connects on its own to the same server and shows the same folder.
      await s.switchToLabel(label);
      await viewAt(s, dir, (names) => names.includes('a.txt'));
      assert.deepEqual(await s.run(async () => [...document.querySelectorAll('#tabs .tab span')].map((t) => t.textContent)), ['lab']);

      // A copy in the first window pasted in the second: the second window copies from the first
      // window's session. Back the other way, a cut moves the folder on the server.
      await s.switchToLabel('main');
      await copyRow(s, 'a.txt');
      await s.switchToLabel(label);
      await clipArrives(s, 'a.txt', false);
      await goTo(s, join(dir, 'docs'));
      await paste(s);
      await viewAt(s, join(dir, 'docs'), (names) => names.includes('a.txt'));
      await holds(join(dir, 'docs', 'a.txt'), 'alpha\n');
      assert.equal(await read(join(dir, 'a.txt')), 'alpha\n');

      await copyRow(s, 'b.txt', true);
      await s.switchToLabel('main');
      await clipArrives(s, 'b.txt', true);
      await goTo(s, join(dir, 'sub'));
      await paste(s);
      await viewAt(s, join(dir, 'sub'), (names) => names.includes('b.txt'));
      await holds(join(dir, 'sub', 'b.txt'), 'old bravo\n');
      await gone(join(dir, 'docs', 'b.txt'));
      // The move announced its source folder: the other window's view of it follows.
      await s.switchToLabel(label);
      await viewAt(s, join(dir, 'docs'), (names) => !names.includes('b.txt'));
    });
  });
}

test('rows dragged into another window\'s view and onto another tab are copied', async () => {
  await withServers([{ name: 'lab', sftp: true }, { name: 'bare', sftp: false }], async ({ s, servers: [lab, bare] }) => {
    // The driver's own start window lies over the first one at the screen's corner: off screen
    // with it, so the screenshot shows the two windows of the drag.
    await s.switchToLabel('w-automation-0');
    await s.request('POST', '/window/rect', { x: 0, y: 1000 });
    await s.switchToLabel('main');
    await openTab(s, lab);
    const label = await newWindow(s);
    await s.switchToLabel(label);
    await viewAt(s, lab.dir, (names) => names.includes('docs'));
    // Beside its opener, so both show whole on the screen.
    await s.request('POST', '/window/rect', { x: 1240, y: 40 });
    await until(s, (label) => window.__BRACKMOOR_SHELL__.getAllWindows()
      .then((all) => all.find((w) => w.label === label).outerPosition())
      .then((p) => p.x === 1240), [label]);

    // Where the other window's docs row lies on the screen, then in the first window's page.
    const target = await pointOf(s, { row: 'docs' });
    await s.switchToLabel('main');
    const rects = await geometries(s);
    const [own, other] = ['main', label].map((l) => rects.find((g) => g.label === l));
    const sx = other.inner.x + target.x * other.scale;
    const sy = other.inner.y + target.y * other.scale;
    const at = { x: (sx - own.inner.x) / own.scale, y: (sy - own.inner.y) / own.scale };
    assert.ok(at.x > own.innerSize.width / own.scale, 'the drop point lies outside the first window');

    await pressAndPull(s, 'a.txt');
    // The geometry comes a moment after the drag starts; moves before it outside the page are ignored.
    await sleep(300);
    await pointer(s, at.x, at.y);
    await s.switchToLabel(label);
    await until(s, (name) => [...document.querySelectorAll('#views .view:not([hidden]) .rows .row')]
      .find((r) => r.querySelector('.c-name').textContent === name)?.classList.contains('drop-row'), ['docs']);
    await screen('windows-side-by-side');
    await s.switchToLabel('main');
    await pointer(s, at.x, at.y, true);
    await holds(join(lab.dir, 'docs', 'a.txt'), 'alpha\n');
    assert.equal(await read(join(lab.dir, 'a.txt')), 'alpha\n', 'a drag to another window copies');
    await s.switchToLabel(label);
    assert.doesNotMatch(await rowClass(s, 'docs'), /drop-row/);

    // Onto the tab of the other server in the first window: the tab springs open after a moment,
    // and the rows dropped on its folder row are copied there.
    await s.switchToLabel('main');
    await openTab(s, bare);
    await showTab(s, 0);
    await viewAt(s, lab.dir);
    await pressAndPull(s, 'sub');
    const tab = await pointOf(s, { tab: 1 });
    await pointer(s, tab.x, tab.y);
    await until(s, (name) => document.querySelector('#tabs .tab.active span')?.textContent === name, ['bare'], 5000);
    const docs = await pointOf(s, { row: 'docs' });
    await pointer(s, docs.x, docs.y);
    assert.match(await rowClass(s, 'docs'), /drop-row/);
    await pointer(s, docs.x, docs.y, true);
    await holds(join(bare.dir, 'docs', 'sub', 'deep', 'd.txt'), 'deep\n');
    assert.equal(await read(join(lab.dir, 'sub', 'inner.txt')), 'inner\n');

    // A terminal with colours in the drawer of that tab.
    await s.run(async () => document.querySelector('#views .view:not([hidden]) [data-act="term"]').click());
    await until(s, () => document.querySelector('#views .view:not([hidden]) .drawer:not([hidden]) .term-pane')?.xterm !== undefined, [], 20000);
    await evaluate(s, () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.input(
      "clear; printf '\\033[31mred \\033[32mgreen \\033[1;34mbold blue\\033[0m\\n'; ls --color=always /\r", true));
    await until(s, () => {
      const buffer = document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active;
      for (let i = 0; i < buffer.length; i += 1) if (buffer.getLine(i)?.translateToString(true) === 'red green bold blue') return true;
      return false;
    });
    await snap(s, 'windows-terminal-colours');
  });
});
