// The drawer, the transfers panel and new windows in a real web view, against the recording
// bridge: what the user sees (tabs, panes, rows, notices) and what goes to the backend.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { available, openPage } from '../support/webview.mjs';

const src = fileURLToPath(new URL('../../src/', import.meta.url));
const output = fileURLToPath(new URL('../../../tests/output/', import.meta.url));

const entry = `
import '${src}style.css';
import '@xterm/xterm/css/xterm.css';
import { TerminalDrawer } from '${src}terminal.js';
window.toggles = [];
const services = pageServices();
const { runTransfer } = services.transfers;
const { crossDragSink, openWindow, startCrossDrag } = services.windows;
window.mods = { TerminalDrawer, runTransfer, openWindow, crossDragSink, startCrossDrag };
window.fresh = () => {
  window.drawer?.dispose();
  for (const cls of ['divider', 'drawer']) {
    const el = document.createElement('div');
    el.className = cls;
    el.hidden = true;
    document.querySelector('.' + cls).replaceWith(el);
  }
  fake.reset();
  takeToasts();
  toggles.length = 0;
  const d = document.querySelector('.drawer');
  window.drawer = new TerminalDrawer('sess', d, document.querySelector('.divider'), services, () => toggles.push(!d.hidden));
  return window.drawer;
};
window.tabs = () => [...drawer.tabsEl.children].map((b) => b.textContent);
window.until = async (check, ms = 3000) => {
  const end = performance.now() + ms;
  while (!check()) {
    if (performance.now() > end) throw new Error('timed out: ' + check);
    await new Promise((r) => setTimeout(r, 10));
  }
};
window.screenLine = (pane, y) => pane.term.buffer.active.getLine(y)?.translateToString(true) ?? '';
`;

describe('page modules in a web view', { skip: !available && 'WebKitWebDriver or MiniBrowser missing' }, () => {
  let page;
  before(async () => {
    page = await openPage(entry);
  });
  after(async () => {
    await page?.close();
  });

  test('the first show opens Terminal 1 at the stored height, run types into it', async () => {
    const r = await page.run(`
      localStorage.removeItem('brackmoor.termHeight');
      const d = fresh();
      await d.run('ls -la\\n');
      const open = fake.calls.find(([n]) => n === 'shell_open')[1];
      const write = fake.calls.find(([n]) => n === 'shell_write')[1];
      localStorage.setItem('brackmoor.termHeight', '400');
      await d.hide();
      await d.show();
      return { height: d.drawer.style.height, after: d.drawer.style.height, tabs: tabs(), open, write,
               opens: fake.names().filter((n) => n === 'shell_open').length, visible: d.visible, toggles };
    `);
    assert.deepEqual(r.tabs, ['Terminal 1']);
    assert.equal(r.after, '400px');
    assert.equal(r.open.sessionId, 'sess');
    assert.ok(r.open.cols > 20 && r.open.rows > 3, `fitted size ${r.open.cols}x${r.open.rows}`);
    assert.deepEqual(r.write, { shellId: 'sh-1', data: [...Buffer.from('ls -la\n')] });
    assert.equal(r.opens, 1, 'hide and show keep the shell');
    assert.deepEqual(r.toggles, [true, false, true]);
    const first = await page.run(`localStorage.removeItem('brackmoor.termHeight'); const d = fresh(); await d.show(); return d.drawer.style.height;`);
    assert.equal(first, '260px');
  });

  test('concurrent shows share one opening', async () => {
    const r = await page.run(`
      const d = fresh();
      fake.autoOpen = false;
      const a = d.show();
      const b = d.run('pwd\\n');
      fake.openShell();
      await Promise.all([a, b]);
      return { opens: fake.names().filter((n) => n === 'shell_open').length, tabs: tabs() };
    `);
    assert.deepEqual(r, { opens: 1, tabs: ['Terminal 1'] });
  });

  test('splits show side by side; closing the active pane activates its neighbour', async () => {
    const r = await page.run(`
      const d = fresh();
      await d.show();
      await d.split();
      await d.split();
      const panes = [...d.group.panes];
      const muted = d.tabsEl.querySelector('.term-tab.active .muted')?.textContent;
      const widths = panes.map((p) => Math.round(p.el.getBoundingClientRect().width));
      d.pane = panes[1];
      d.drawer.querySelector('[data-t=close]').click();
      const middle = d.pane === panes[2];
      const closed = fake.calls.filter(([n]) => n === 'shell_close').map(([, a]) => a.shellId);
      d.close(panes[2]);
      return { muted, widths, middle, closed, rightmost: d.pane === panes[0], tabs: tabs() };
    `);
    assert.equal(r.muted, '(3)');
    assert.ok(Math.max(...r.widths) - Math.min(...r.widths) <= 2, `equal widths ${r.widths}`);
    assert.ok(r.middle, 'the former right pane is active');
    assert.deepEqual(r.closed, ['sh-2']);
    assert.ok(r.rightmost);
    assert.deepEqual(r.tabs, ['Terminal 1']);
  });

  test('the end of the only shell hides the drawer; the next show opens Terminal 2', async () => {
    const r = await page.run(`
      const d = fresh();
      await d.show();
      fake.channels[0].onmessage(new Uint8Array(0));
      const hidden = !d.visible && d.groups.length === 0 && d.divider.hidden;
      await d.show();
      return { hidden, tabs: tabs(), closedChannel: fake.channels[0].closed };
    `);
    assert.deepEqual(r, { hidden: true, tabs: ['Terminal 2'], closedChannel: true });
  });

  test('a failed shell_open: one notice, drawer hidden, show fails, nothing to close', async () => {
    const r = await page.run(`
      const d = fresh();
      fake.autoOpen = false;
      const shown = d.show().then(() => 'ok', (e) => 'failed: ' + e);
      fake.failShell('session not found (disconnected?)');
      return { shown: await shown, toasts: takeToasts(), visible: d.visible, names: fake.names(), toggles, panes: d.body.querySelectorAll('.term-pane').length };
    `);
    assert.equal(r.shown, 'failed: session not found (disconnected?)');
    assert.deepEqual(r.toasts, ['session not found (disconnected?)']);
    assert.equal(r.visible, false);
    assert.deepEqual(r.names, ['shell_open']);
    assert.equal(r.toggles.at(-1), false, 'the terminal button ends unmarked');
    assert.equal(r.panes, 0);
  });

  test('a pane closed while its shell opens closes that shell once it opens', async () => {
    const r = await page.run(`
      const d = fresh();
      fake.autoOpen = false;
      const shown = d.show().catch(() => {});
      d.drawer.querySelector('[data-t=close]').click();
      fake.openShell();
      await shown;
      await until(() => fake.names().includes('shell_close'));
      return { close: fake.calls.find(([n]) => n === 'shell_close')[1], visible: d.visible, toasts: takeToasts() };
    `);
    assert.deepEqual(r, { close: { shellId: 'sh-1' }, visible: false, toasts: [] });
  });

  test('keys typed while the shell opens reach it in order once it is open', async () => {
    const r = await page.run(`
      const d = fresh();
      fake.autoOpen = false;
      const shown = d.show();
      await until(() => d.pane?.term?.textarea);
      d.pane.term.input('ls ', true);
      d.pane.term.input('-la', true);
      const before = fake.names().includes('shell_write');
      fake.openShell();
      await shown;
      d.pane.term.input('\\r', true);
      await until(() => fake.calls.filter(([n]) => n === 'shell_write').length === 3);
      const writes = fake.calls.filter(([n]) => n === 'shell_write').map(([, a]) => a);
      return { before, ids: writes.map((w) => w.shellId), text: writes.map((w) => String.fromCharCode(...w.data)) };
    `);
    assert.deepEqual(r, { before: false, ids: ['sh-1', 'sh-1', 'sh-1'], text: ['ls ', '-la', '\r'] });
  });

  test('output is shown, decoded across messages, and acknowledged once parsed', async () => {
    const r = await page.run(`
      const d = fresh();
      await d.show();
      const ch = fake.channels[0];
      const line = new TextEncoder().encode('y'.repeat(1023) + '\\n');
      const chunk = new Uint8Array(64 * 1024);
      for (let i = 0; i < 64; i++) chunk.set(line, i * 1024);
      for (let i = 0; i < 48; i++) ch.onmessage(chunk);
      const utf8 = new TextEncoder().encode('\\r\\nğüş ok\\r\\n');
      ch.onmessage(utf8.slice(0, 4));
      ch.onmessage(utf8.slice(4));
      const total = utf8.length + 48 * chunk.length;
      await until(() => total - ch.acked < 64 * 1024, 20000);
      await new Promise((r) => d.pane.term.write('', r));
      const buf = d.pane.term.buffer.active;
      return { total, acked: ch.acked, first: screenLine(d.pane, buf.baseY + buf.cursorY - 1) };
    `);
    assert.equal(r.first, 'ğüş ok');
    assert.ok(r.acked <= r.total && r.total - r.acked < 64 * 1024, `${r.acked} of ${r.total}`);
  });

  test('queries editors and shells send are answered and the pane keeps drawing and taking keys', async () => {
    const r = await page.run(`
      const d = fresh();
      await d.show();
      const ch = fake.channels[0];
      const replies = [];
      const queries = {
        da1: '\\x1b[c', da2: '\\x1b[>c', cpr: '\\x1b[6n', xtversion: '\\x1b[>0q',
        fg: '\\x1b]10;?\\x07', bg: '\\x1b]11;?\\x1b\\\\', decrqm: '\\x1b[?12$p', rqm: '\\x1b[4$p',
      };
      for (const [name, query] of Object.entries(queries)) {
        const before = fake.calls.length;
        ch.onmessage(new TextEncoder().encode(query));
        await new Promise((r) => d.pane.term.write('', r));
        await new Promise((r) => setTimeout(r, 50));
        const sent = fake.calls.slice(before).filter(([n]) => n === 'shell_write').map(([, a]) => typeof a.data === 'string' ? a.data : String.fromCharCode(...a.data));
        replies.push([name, sent.join('')]);
      }
      ch.onmessage(new TextEncoder().encode('AFTER\\r\\n'));
      await new Promise((r) => d.pane.term.write('', r));
      const buf = d.pane.term.buffer.active;
      d.pane.term.paste('echo hi');
      await until(() => fake.calls.some(([n, a]) => n === 'shell_write' && String.fromCharCode(...a.data).includes('echo hi')));
      return { replies: Object.fromEntries(replies), after: screenLine(d.pane, buf.baseY + buf.cursorY - 1), toasts: takeToasts() };
    `);
    assert.match(r.replies.da1, /^\x1b\[\?[\d;]+c$/);
    assert.match(r.replies.da2, /^\x1b\[>[\d;]+c$/);
    assert.match(r.replies.cpr, /^\x1b\[\d+;\d+R$/);
    assert.match(r.replies.decrqm, /^\x1b\[\?12;[0-4]\$y$/);
    assert.match(r.replies.rqm, /^\x1b\[4;[0-4]\$y$/);
    assert.match(r.replies.fg, /^\x1b\]10;rgb:d4d4\/d4d4\/d4d4\x1b\\$/);
    assert.match(r.replies.bg, /^\x1b\]11;rgb:1e1e\/1e1e\/1e1e\x1b\\$/);
    assert.equal(r.replies.xtversion, '', 'the emulator does not answer XTVERSION, and goes on');
    assert.equal(r.after, 'AFTER');
    assert.deepEqual(r.toasts, []);
  });

  test('an emulator that throws on output is replaced: a notice, later output shown, keys still sent', async () => {
    for (const typedFirst of [false, true]) {
      const r = await page.run(`
        const d = fresh();
        await d.show();
        const ch = fake.channels[0];
        const broken = d.pane.term;
        broken.parser.registerCsiHandler({ intermediates: '!', final: 'Z' }, () => { throw new Error('emulator fault'); });
        // After a key the emulator parses the next output at once, inside the channel's delivery;
        // otherwise on its own timer.
        if (${typedFirst}) broken.input('x', true);
        ch.onmessage(new TextEncoder().encode('before\\x1b[!Z'));
        await until(() => d.pane.term !== broken, 10000);
        ch.onmessage(new TextEncoder().encode('AFTER\\r\\n'));
        await new Promise((r) => d.pane.term.write('', r));
        const buf = d.pane.term.buffer.active;
        const before = fake.calls.length;
        d.pane.term.paste('echo hi');
        await until(() => fake.calls.slice(before).some(([n]) => n === 'shell_write'));
        const write = fake.calls.slice(before).find(([n]) => n === 'shell_write')[1];
        return {
          after: screenLine(d.pane, buf.baseY + buf.cursorY - 1),
          panes: d.pane.el.querySelectorAll('.xterm').length,
          automation: d.pane.el.xterm === d.pane.term,
          write: { shellId: write.shellId, text: String.fromCharCode(...write.data) },
          toasts: takeToasts(),
        };
      `);
      assert.deepEqual(r, {
        after: 'AFTER',
        panes: 1,
        automation: true,
        write: { shellId: 'sh-1', text: 'echo hi' },
        toasts: ['Terminal ekranı çizilemedi ve yenilendi; kabuk açık kalır.'],
      }, `typed first: ${typedFirst}`);
    }
  });

  test('emoji and a skin-tone modifier take two cells each, as the C library counts them', async () => {
    const r = await page.run(`
      const d = fresh();
      await d.show();
      fake.channels[0].onmessage(new TextEncoder().encode('\\x1b[2J\\x1b[H\u{1F600}a\u{1F44D}\u{1F3FD}b\u4E2Dc'));
      await new Promise((r) => d.pane.term.write('', r));
      const line = d.pane.term.buffer.active.getLine(d.pane.term.buffer.active.baseY);
      return { a: line.getCell(2).getChars(), b: line.getCell(7).getChars(), c: line.getCell(10).getChars(), emoji: line.getCell(0).getWidth() };
    `);
    assert.deepEqual(r, { a: 'a', b: 'b', c: 'c', emoji: 2 });
  });

  test('typed keys go to the shell; Ctrl+Shift+T opens a tab instead', async () => {
    const r = await page.run(`
      const d = fresh();
      await d.show();
      const ta = d.pane.term.textarea;
      ta.dispatchEvent(new KeyboardEvent('keydown', { key: 'T', code: 'KeyT', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
      await until(() => d.groups.length === 2);
      d.pane.term.paste('echo hi');
      await until(() => fake.names().includes('shell_write'));
      return { tabs: tabs(), write: fake.calls.find(([n]) => n === 'shell_write')[1] };
    `);
    assert.deepEqual(r.tabs, ['Terminal 1', 'Terminal 2']);
    assert.equal(r.write.shellId, 'sh-2');
    assert.equal(Buffer.from(r.write.data).toString(), 'echo hi');
  });

  test('a taller drawer resizes the shell; the divider keeps its limits and stores the height', async () => {
    const r = await page.run(`
      const d = fresh();
      localStorage.removeItem('brackmoor.termHeight');
      await d.show();
      const rows0 = d.pane.term.rows;
      const down = (y) => d.divider.dispatchEvent(new PointerEvent('pointerdown', { clientY: y, bubbles: true, cancelable: true }));
      const move = (y) => window.dispatchEvent(new PointerEvent('pointermove', { clientY: y }));
      down(400);
      move(300);
      await until(() => fake.names().includes('shell_resize'));
      const resize = fake.calls.filter(([n]) => n === 'shell_resize').at(-1)[1];
      move(-5000);
      const top = d.drawer.style.height;
      move(5000);
      const bottom = d.drawer.style.height;
      move(350);
      window.dispatchEvent(new PointerEvent('pointerup', {}));
      const parent = d.drawer.parentElement.clientHeight;
      return { rows0, resize, top, bottom, parent, stored: localStorage.getItem('brackmoor.termHeight') };
    `);
    assert.ok(r.resize.rows > r.rows0, `rows ${r.rows0} -> ${r.resize.rows}`);
    assert.equal(r.resize.shellId, 'sh-1');
    assert.equal(r.top, `${r.parent - 120}px`);
    assert.equal(r.bottom, '80px');
    assert.equal(r.stored, '310');
  });

  test('screenshot: a terminal with colours', async () => {
    await page.run(`
      const d = fresh();
      await d.show();
      await d.split();
      const esc = '\\x1b[';
      const text = esc + '1;32muser@host' + esc + '0m:' + esc + '1;34m~/src' + esc + '0m$ ls --color\\r\\n' +
        esc + '1;34mdocs' + esc + '0m  ' + esc + '1;32mbuild.sh' + esc + '0m  ' + esc + '31marchive.tar.gz' + esc + '0m  notes.txt\\r\\n' +
        esc + '33mwarning:' + esc + '0m ' + esc + '7m inverse ' + esc + '0m ' + esc + '4munderline' + esc + '0m\\r\\n';
      for (const ch of fake.channels) ch.onmessage(new TextEncoder().encode(text));
      await new Promise((r) => setTimeout(r, 300));
    `);
    await mkdir(output, { recursive: true });
    await page.screenshot(`${output}terminal-colours.png`);
  });

  test('transfers: progress, done rows, failures, and the panel emptied 3 s after the last', async () => {
    const r = await page.run(`
      const box = document.getElementById('transfers');
      takeToasts();
      const big = mods.runTransfer('a-very-long-file-name-that-does-not-fit-in-the-panel.iso', 'down', (ch) => {
        ch.onmessage({ done: 0, total: 0 });
        ch.onmessage({ done: 10, total: 100 }); // within 100 ms: not painted
        return new Promise((resolve) => { window.finishBig = resolve; });
      });
      const rows = () => [...box.querySelectorAll('.tr')];
      const bar = rows()[0].querySelector('progress');
      const first = { max: bar.max, value: bar.value };
      const copy = await mods.runTransfer('2 öğe', 'copy', (ch) => { ch.onmessage({ done: 1, total: 1 }); return Promise.resolve(); }, { speed: false });
      const failed = await mods.runTransfer('x.bin', 'up', () => Promise.reject('/r/x.bin: permission denied'));
      const during = rows().map((r) => [r.querySelector('.tr-dir').textContent, r.classList.contains('done'), r.title]);
      const copyBar = rows()[1].querySelector('progress');
      const shot = { copyFull: copyBar.value === copyBar.max, copySpeed: rows()[1].querySelector('.tr-speed').textContent };
      return { first, copy, failed, during, toasts: takeToasts(), shot, hidden: box.hidden };
    `);
    assert.deepEqual(r.first, { max: 1, value: 0 });
    assert.equal(r.copy, true);
    assert.equal(r.failed, false);
    assert.deepEqual(r.during, [
      ['↓', false, 'a-very-long-file-name-that-does-not-fit-in-the-panel.iso'],
      ['⇄', true, '2 öğe'],
    ]);
    assert.deepEqual(r.toasts, ['x.bin: /r/x.bin: permission denied']);
    assert.ok(r.shot.copyFull);
    assert.equal(r.shot.copySpeed, '', 'a copy within one server counts no bytes: no speed');
    assert.equal(r.hidden, false);
    await page.screenshot(`${output}transfers-panel.png`);

    const end = await page.run(`
      const box = document.getElementById('transfers');
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      await sleep(3200);
      const whileRunning = { shown: !box.hidden, rows: box.children.length };
      finishBig();
      await sleep(2500);
      const soon = !box.hidden;
      await sleep(800);
      return { whileRunning, soon, hidden: box.hidden, rows: box.children.length };
    `);
    assert.deepEqual(end, { whileRunning: { shown: true, rows: 2 }, soon: true, hidden: true, rows: 0 });
  });

  test('new windows: label, address, position, and the notice when one cannot open', async () => {
    const r = await page.run(`
      fake.calls.length = 0; takeToasts();
      await mods.openWindow('srv-1', '/home/u/my files');
      await mods.openWindow(undefined, '/tmp');
      fake.createError = 'window label already in use';
      await mods.openWindow('srv-1');
      fake.createError = null;
      return { made: fake.calls.filter(([n]) => n === 'createWindow').map(([, a]) => a), toasts: takeToasts() };
    `);
    const [a, b] = r.made;
    assert.match(a.label, /^w-\d{13}-0$/);
    assert.match(b.label, /^w-\d{13}-1$/);
    assert.deepEqual({ ...a, label: undefined }, {
      label: undefined, url: 'index.html?server=srv-1&path=%2Fhome%2Fu%2Fmy+files', title: 'Brackmoor', width: 1200, height: 760, x: 140, y: 120,
    });
    assert.equal(b.url, 'index.html');
    assert.deepEqual(r.toasts, ['Pencere açılamadı: "window label already in use"']);
  });

  test('a drag inside the window reaches its own sink; Escape leaves and goes no further', async () => {
    const r = await page.run(`
      const got = [];
      mods.crossDragSink.local = (m) => got.push([m.t, m.x, m.y, m.copy, m.to, m.src.items.length]);
      const src = { sessionId: 's', serverId: 'v', dir: '/d', items: [{ name: 'a', kind: 'file' }, { name: 'b', kind: 'dir' }] };
      const mouse = (type, x, y, altKey = false) => window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, altKey }));
      let outside = 0;
      mods.startCrossDrag(src, () => outside++);
      const ghost = document.querySelector('.drag-ghost');
      const text = ghost.textContent;
      mouse('mousemove', 30, 40);
      const shown = !ghost.hidden;
      mouse('mouseup', 50, 60, true);
      const afterDrop = document.querySelector('.drag-ghost');
      let reached = 0;
      document.body.addEventListener('keydown', () => reached++);
      mods.startCrossDrag(src, () => outside++);
      mouse('mousemove', 10, 10);
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      mouse('mousemove', 20, 20); // ended: ignored
      await new Promise((r) => setTimeout(r, 20));
      mods.startCrossDrag(src, () => outside++);
      await new Promise((r) => setTimeout(r, 20)); // the geometry query fails: no windows known
      mouse('mousemove', -50, 10);
      await new Promise((r) => setTimeout(r, 500));
      return { text, shown, afterDrop, got, reached, outside, ghosts: document.querySelectorAll('.drag-ghost').length };
    `);
    assert.equal(r.text, '2 öğe');
    assert.ok(r.shown);
    assert.equal(r.afterDrop, null);
    assert.deepEqual(r.got, [
      ['over', 30, 40, false, 'main', 2],
      ['drop', 50, 60, true, 'main', 2],
      ['over', 10, 10, false, 'main', 2],
      ['leave', 0, 0, false, 'main', 2],
    ]);
    assert.equal(r.reached, 0, 'Escape stops at the drag');
    assert.equal(r.outside, 1);
    assert.equal(r.ghosts, 0);
  });
});
