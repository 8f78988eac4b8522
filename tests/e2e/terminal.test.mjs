// The terminal drawer against a real sshd: a pane's shell runs what is typed and its output lands in
// the emulator's screen buffer, the PTY follows the pane's size, panes split side by side, a shell
// that exits ends its pane (the last one hides the drawer), and a flood of output stops on Ctrl-C
// without taking the page down. Typing goes through the emulator's own input path, as keys do.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { snap, until } from './webdriver.mjs';
import { cleanup } from './peers.mjs';
import { withTab } from './tab.mjs';

after(cleanup);

const openDrawer = async (s) => {
  await s.run(async () => document.querySelector('#views .view:not([hidden]) [data-act="term"]').click());
  await until(s, () => document.querySelector('#views .view:not([hidden]) .drawer:not([hidden]) .term-pane')?.xterm !== undefined, [], 20000);
};

// The panes of the shown drawer tab, left to right.
const paneCount = (s) =>
  s.run(async () => [...document.querySelectorAll('#views .view:not([hidden]) .term-group:not([hidden]) .term-pane')].length);

const type = (s, pane, text) =>
  s.run(async (pane, text) => {
    const el = document.querySelectorAll('#views .view:not([hidden]) .term-group:not([hidden]) .term-pane')[pane];
    el.xterm.input(text, true);
  }, pane, text);

// Waits until a line of the pane's screen buffer is exactly `line`; resolves to the pane's size.
const shows = (s, pane, line, timeoutMs = 10000) =>
  until(s, (pane, line) => {
    const el = document.querySelectorAll('#views .view:not([hidden]) .term-group:not([hidden]) .term-pane')[pane];
    const buffer = el?.xterm.buffer.active;
    if (!buffer) return false;
    for (let i = 0; i < buffer.length; i += 1) {
      if (buffer.getLine(i)?.translateToString(true) === line) return { rows: el.xterm.rows, cols: el.xterm.cols };
    }
    return false;
  }, [pane, line], timeoutMs);

const setDrawerHeight = (s, px) =>
  s.run(async (px) => {
    const drawer = document.querySelector('#views .view:not([hidden]) .drawer');
    const el = drawer.querySelector('.term-group:not([hidden]) .term-pane');
    const before = el.xterm.rows;
    drawer.style.height = `${px}px`;
    return before;
  }, px);

test('a pane runs commands, follows its size, splits, and ends with its shell', async () => {
  await withTab({}, async ({ s, home }) => {
    await openDrawer(s);
    // The drawer opens in the view's folder; arithmetic keeps the typed line from matching.
    await type(s, 0, 'echo "m-$((6*7)) $(pwd)"\r');
    await shows(s, 0, `m-42 ${home}`);

    // The PTY's size follows the pane, growing and shrinking.
    let n = 0;
    for (const px of [420, 200]) {
      const before = await setDrawerHeight(s, px);
      await until(s, (before) => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.rows !== before, [before]);
      const size = await s.run(async () => {
        const { rows, cols } = document.querySelector('#views .view:not([hidden]) .term-pane').xterm;
        return { rows, cols };
      });
      // The resize and the typed line travel separately; ask again until the shell has the new size.
      let seen = false;
      for (let attempt = 0; attempt < 5 && !seen; attempt += 1) {
        n += 1;
        await type(s, 0, `echo "s$((${n}+0)) $(stty size)"\r`);
        seen = await shows(s, 0, `s${n} ${size.rows} ${size.cols}`, 2000).then(() => true, () => false);
      }
      assert.ok(seen, `stty size reports ${size.rows} ${size.cols}`);
    }

    await setDrawerHeight(s, 320);
    await type(s, 0, "clear; printf '\\033[31mred \\033[32mgreen \\033[33myellow \\033[1;34mbold blue\\033[0m \\033[7minverse\\033[0m\\n'; ls --color=always -F /\r");
    await shows(s, 0, 'red green yellow bold blue inverse');
    await snap(s, 'terminal-colours');

    await s.run(async () => document.querySelector('#views .view:not([hidden]) .term-bar [data-t="split"]').click());
    await until(s, () => document.querySelectorAll('#views .view:not([hidden]) .term-group:not([hidden]) .term-pane')[1]?.xterm.buffer.active.getLine(0)?.translateToString(true).length > 0, [], 20000);
    const side = await s.run(async () => {
      const [a, b] = document.querySelectorAll('#views .view:not([hidden]) .term-group:not([hidden]) .term-pane');
      return b.getBoundingClientRect().left > a.getBoundingClientRect().left;
    });
    assert.equal(side, true, 'the new pane stands to the right');
    // Each pane has a shell of its own.
    await type(s, 1, 'echo "two-$((1+1))"\r');
    await shows(s, 1, 'two-2');
    const leaked = await s.run(async () => {
      const buffer = document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active;
      return [...Array(buffer.length).keys()].some((i) => buffer.getLine(i).translateToString(true) === 'two-2');
    });
    assert.equal(leaked, false);

    await type(s, 1, 'exit\r');
    await until(s, () => document.querySelectorAll('#views .view:not([hidden]) .term-group:not([hidden]) .term-pane').length === 1);
    await type(s, 0, 'exit 3\r');
    const closed = await until(s, () => {
      const view = document.querySelector('#views .view:not([hidden])');
      return view.querySelector('.drawer').hidden
        ? { panes: view.querySelectorAll('.term-pane').length, button: view.querySelector('[data-act="term"]').classList.contains('active') }
        : null;
    });
    assert.deepEqual(closed, { panes: 0, button: false });

    // The drawer opens again with a fresh shell.
    await openDrawer(s);
    assert.equal(await paneCount(s), 1);
    await type(s, 0, 'echo "again-$((2*2))"\r');
    await shows(s, 0, 'again-4');
  });
});

test('a flood of output stops on Ctrl-C and the page stays responsive', async () => {
  await withTab({}, async ({ s }) => {
    await openDrawer(s);
    await s.run(async () => {
      const term = document.querySelector('#views .view:not([hidden]) .term-pane').xterm;
      window.__e2eParsed = 0;
      term.onWriteParsed(() => {
        window.__e2eParsed += 1;
      });
    });
    await type(s, 0, 'yes\r');
    await shows(s, 0, 'y');
    await sleep(1500);
    // The page answers at once while the flood runs, and the output keeps coming.
    const during = await s.run(async () => {
      const before = window.__e2eParsed;
      await new Promise((resolve) => setTimeout(resolve, 300));
      return window.__e2eParsed - before;
    });
    assert.ok(during > 0, 'yes is still writing');

    await type(s, 0, '\x03');
    await type(s, 0, 'echo "after-$((2+3))"\r');
    await shows(s, 0, 'after-5', 15000);
    const quiet = await s.run(async () => {
      const before = window.__e2eParsed;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return window.__e2eParsed - before;
    });
    assert.equal(quiet, 0);
  });
});
