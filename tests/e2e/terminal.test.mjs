// The terminal drawer against a real sshd: a pane's shell runs what is typed and its output lands in
// the emulator's screen buffer, the PTY follows the pane's size, panes split side by side, a shell
// that exits ends its pane (the last one hides the drawer), output arrives whole and in order, and a
// flood of output stops on a pressed Ctrl-C without taking the page down. Typing goes through the
// emulator's own input path, as keys do.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { readFile } from 'node:fs/promises';
import { clickAt, pressKeys, snap, typeText, until } from './webdriver.mjs';
import { cleanup } from './peers.mjs';
import { makeFolder, removeFolder, withTab } from './tab.mjs';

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

test('output reaches the pane complete and in order, letters beyond ASCII as they were', async () => {
  await withTab({}, async ({ s }) => {
    await openDrawer(s);
    // Every chunk handed to the emulator from here on, in the order it was handed over.
    await s.run(async () => {
      const term = document.querySelector('#views .view:not([hidden]) .term-pane').xterm;
      const write = term.write.bind(term);
      window.__e2eOut = [];
      term.write = (data, done) => {
        window.__e2eOut.push(typeof data === 'string' ? new TextEncoder().encode(data) : data.slice());
        return write(data, done);
      };
    });
    // Many deliveries' worth (about 1 MB), each line numbered; the command line itself echoes
    // first, and the arithmetic keeps it from matching the end line. The letters are made by
    // printf from octal escapes: typed, a shell in the C locale would take them as meta keys.
    const lines = 60000;
    const suffix = String.raw`$(printf ' \304\237\304\260\305\237 \360\237\230\200')`;
    await type(s, 0, `t="${suffix}"; seq 1 ${lines} | sed "s/\\$/$t/"; echo "end-$((3*4))"\r`);
    await shows(s, 0, 'end-12', 60000);
    const out = await s.run(async () => {
      const parts = window.__e2eOut;
      const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) {
        bytes.set(p, at);
        at += p.length;
      }
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    });
    const expected = Array.from({ length: lines }, (_, i) => `${i + 1} ğİş 😀\r\n`).join('') + 'end-12\r\n';
    // The first line follows the echoed command (and the shell's mode switches) after a return.
    const first = /\r1 ğİş 😀\r\n/.exec(out);
    assert.ok(first, `the first line arrived: ${JSON.stringify(out.slice(0, 400))}`);
    const got = out.slice(first.index + 1, first.index + 1 + expected.length);
    let at = 0;
    while (at < expected.length && got[at] === expected[at]) at += 1;
    assert.equal(at, expected.length, `first difference at ${at}: ${JSON.stringify(got.slice(Math.max(0, at - 40), at + 40))}`);

    // The scroll bar, brought up to date once a frame, stands at the bottom after the flood, and the
    // wheel still scrolls back through it.
    const bar = () =>
      s.run(async () => {
        const el = document.querySelector('#views .view:not([hidden]) .term-pane');
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const track = el.querySelector('.scrollbar.vertical').getBoundingClientRect();
        const slider = el.querySelector('.scrollbar.vertical .slider').getBoundingClientRect();
        const b = el.xterm.buffer.active;
        return { gap: track.bottom - slider.bottom, top: slider.top, viewportY: b.viewportY, baseY: b.baseY };
      });
    const atEnd = await bar();
    assert.ok(atEnd.baseY > 0 && atEnd.viewportY === atEnd.baseY, JSON.stringify(atEnd));
    assert.ok(Math.abs(atEnd.gap) < 1, `the scroll bar is at the bottom: ${JSON.stringify(atEnd)}`);
    await s.run(async () => {
      const screen = document.querySelector('#views .view:not([hidden]) .term-pane .xterm-screen');
      screen.dispatchEvent(new WheelEvent('wheel', { deltaY: -600, bubbles: true, cancelable: true }));
    });
    const back = await until(s, (endY) => {
      const y = document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active.viewportY;
      return y < endY ? y : false;
    }, [atEnd.viewportY], 10000);
    const scrolled = await bar();
    assert.ok(scrolled.viewportY <= back && scrolled.top < atEnd.top, `the wheel scrolled back: ${JSON.stringify(scrolled)}`);

    // A wheel turn while output is still being parsed, before the next frame has brought the scroll
    // bar up to date, moves the view as far as the same turn does on a quiet pane.
    const turns = await s.run(async () => {
      const el = document.querySelector('#views .view:not([hidden]) .term-pane');
      const term = el.xterm;
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const turn = () => {
        const before = term.buffer.active.viewportY;
        el.querySelector('.xterm-screen').dispatchEvent(new WheelEvent('wheel', { deltaY: -140, bubbles: true, cancelable: true }));
        return term.buffer.active.viewportY - before;
      };
      // Below the scrollback's 5000 lines in all, so that every line moves the view's position.
      term.clear();
      let n = 0;
      const lines = () => Array.from({ length: 100 }, () => `line ${n++}\r\n`).join('');
      for (let i = 0; i < 5; i += 1) await new Promise((resolve) => term.write(lines(), resolve));
      term.scrollToBottom();
      await frame();
      const quiet = turn();
      const busy = [];
      for (let round = 0; round < 5; round += 1) {
        term.scrollToBottom();
        await frame();
        for (let i = 0; i < 5; i += 1) await new Promise((resolve) => term.write(lines(), resolve));
        busy.push(turn());
      }
      return { quiet, busy };
    });
    // (A line either way: the scroll bar keeps fractions of a line, rounded when turned into lines.)
    assert.ok(turns.quiet < 0, JSON.stringify(turns));
    assert.ok(turns.busy.every((d) => Math.abs(d - turns.quiet) <= 1), `wheel turns during output: ${JSON.stringify(turns)}`);
  });
});

// Ctrl-C pressed as a person presses it, in two floods that the pane draws at very different
// speeds (a line every two bytes, and lines of 77): the prompt comes back, nothing more is drawn
// after it, and the pane echoes what is typed next. The prompt carries a mark of its own, counted by
// a parser hook, which neither flood can print.
test('a flood of output stops on Ctrl-C pressed as a key, and the pane still echoes', async () => {
  await withTab({}, async ({ s }) => {
    await openDrawer(s);
    await s.run(async () => {
      const term = document.querySelector('#views .view:not([hidden]) .term-pane').xterm;
      window.__e2eParsed = 0;
      window.__e2ePrompts = 0;
      term.onWriteParsed(() => {
        window.__e2eParsed += 1;
      });
      term.parser.registerOscHandler(7778, () => {
        window.__e2ePrompts += 1;
        return true;
      });
    });
    const prompts = () => s.run(async () => window.__e2ePrompts);
    const pressed = async (text) => {
      await s.run(async () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.focus());
      await typeText(s, text);
      await pressKeys(s, 'Enter');
    };
    await pressed("PS1='\\[\\033]7778;p\\007\\]> '");
    await until(s, () => window.__e2ePrompts > 0, [], 120000);

    let round = 0;
    for (const flood of ['yes', 'base64 /dev/urandom']) {
      round += 1;
      await pressed(flood);
      await sleep(1500);
      // The page answers at once while the flood runs, and the output keeps coming.
      const during = await s.run(async () => {
        const before = window.__e2eParsed;
        await new Promise((resolve) => setTimeout(resolve, 300));
        return window.__e2eParsed - before;
      });
      assert.ok(during > 0, `${flood} is still writing`);

      const seen = await prompts();
      await pressKeys(s, 'Control+c');
      await until(s, (seen) => window.__e2ePrompts > seen, [seen], 120000);
      await pressed(`echo "after-$((${round}+40))"`);
      await shows(s, 0, `after-${round + 40}`, 120000);
      const quiet = await s.run(async () => {
        const before = window.__e2eParsed;
        await new Promise((resolve) => setTimeout(resolve, 1000));
        return window.__e2eParsed - before;
      });
      assert.equal(quiet, 0, `nothing is drawn after ${flood} ended`);
    }
    await snap(s, 'terminal-after-ctrl-c');
  });
});

// The whole screen buffer of the shown tab's pane as text, wrapped lines joined.
const screenText = (s, pane = 0) =>
  s.run(async (pane) => {
    const el = document.querySelectorAll('#views .view:not([hidden]) .term-group:not([hidden]) .term-pane')[pane];
    const buffer = el.xterm.buffer.active;
    let text = '';
    for (let i = 0; i < buffer.length; i += 1) {
      const line = buffer.getLine(i);
      text += (i > 0 && !line.isWrapped ? '\n' : '') + line.translateToString(true);
    }
    return text;
  }, pane);

const bufferType = (s) =>
  s.run(async () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active.type);

// Keys as a person presses them, into the focused pane.
const keys = async (s, text) => {
  await s.run(async () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.focus());
  await typeText(s, text);
};

// After each program the pane still takes typed keys and shows what the shell prints.
let round = 0;
const stillEchoes = async (s) => {
  round += 1;
  await keys(s, `echo "ok-$((${round}*11))"`);
  await pressKeys(s, 'Enter');
  await shows(s, 0, `ok-${round * 11}`, 15000);
};

test('vim, less, top, terminal queries, bracketed paste and the mouse, each leaving the pane alive', async () => {
  await withTab({}, async ({ s, sshd }) => {
    const dir = await makeFolder(sshd.user, {
      // Each script waits for the reply it asks for (the cursor report last, its "R" ends the read)
      // and prints what arrived with the control characters made visible.
      'queries.sh': "stty raw -echo\nprintf '\\033[c\\033[>c\\033[>0q\\033]10;?\\007\\033]11;?\\033\\\\\\033[?12$p\\033[4$p\\033[6n'\n"
        + "IFS= read -r -d R reply\nstty sane\nprintf '%s\\n' \"$reply\" | cat -v\necho QUERIES-DONE\n",
      'paste.sh': "stty raw -echo\nprintf '\\033[?2004hPASTE-READY'\nreply=$(head -c 18)\nprintf '\\033[?2004l'\nstty sane\n"
        + "printf '\\n%s\\n' \"$reply\" | cat -v\n",
      // The press ends in M, the release in m; both are read so nothing is left for the shell.
      'mouse.sh': "stty raw -echo\nprintf '\\033[?1000h\\033[?1006hMOUSE-READY'\nIFS= read -r -d M reply\nIFS= read -r -d m release\n"
        + "printf '\\033[?1000l\\033[?1006l'\nstty sane\nprintf '\\n%s\\n' \"$reply\" | cat -v\n",
      'notes.txt': 'first line\n',
    });
    try {
      await openDrawer(s);
      await keys(s, `cd ${dir}`);
      await pressKeys(s, 'Enter');
      await stillEchoes(s);

      // vim: edit, :wq, the file on the server holds the change.
      // -i NONE: no .viminfo is left in the test user's home.
      await keys(s, 'vim -i NONE notes.txt');
      await pressKeys(s, 'Enter');
      await until(s, () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active.type === 'alternate', [], 15000);
      await shows(s, 0, 'first line', 15000);
      await keys(s, 'Otyped in vim');
      await pressKeys(s, 'Escape');
      await keys(s, ':wq');
      await pressKeys(s, 'Enter');
      await until(s, () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active.type === 'normal', [], 15000);
      await stillEchoes(s);
      assert.equal(await readFile(`${dir}/notes.txt`, 'utf8'), 'typed in vim\nfirst line\n');

      // less pages in the alternate screen and gives the screen back on q.
      await keys(s, 'seq 1000 | LESSHISTFILE=- less');
      await pressKeys(s, 'Enter');
      await shows(s, 0, '1', 15000);
      assert.equal(await bufferType(s), 'alternate');
      await keys(s, ' ');
      await shows(s, 0, String(await s.run(async () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.rows)), 15000);
      await keys(s, 'q');
      await until(s, () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active.type === 'normal', [], 15000);
      await stillEchoes(s);

      // top redraws the whole screen (from its top left corner, without the alternate screen) until q.
      // top resets the terminal with its input flushed on the way out, so keys typed before it has
      // ended are dropped (as in any terminal): the next keys wait for the shell's line after it.
      await keys(s, 'top -d 1; echo TOP-DONE');
      await pressKeys(s, 'Enter');
      await until(s, () => {
        const buffer = document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active;
        return buffer.getLine(buffer.viewportY)?.translateToString(true).startsWith('top - ');
      }, [], 15000);
      await keys(s, 'q');
      await shows(s, 0, 'TOP-DONE', 15000);
      await stillEchoes(s);

      // The queries shells and editors send: device attributes, colours, mode reports, cursor position.
      await keys(s, 'bash queries.sh');
      await pressKeys(s, 'Enter');
      await shows(s, 0, 'QUERIES-DONE', 15000);
      const answers = await screenText(s);
      for (const reply of ['^[[?1;2c', '^[[>0;276;0c', '^[]10;rgb:d4d4/d4d4/d4d4^[\\', '^[[4;2$y']) {
        assert.ok(answers.includes(reply), `${reply} in ${answers}`);
      }
      // Cursor blinking: set or reset (the programs before may have changed it), but answered.
      assert.match(answers, /\^\[\[\?12;[12]\$y/);
      assert.match(answers, /\^\[\]11;rgb:[0-9a-f]{4}\/[0-9a-f]{4}\/[0-9a-f]{4}\^\[\\/);
      assert.match(answers, /\^\[\[\d+;\d+\n?QUERIES-DONE/);
      await stillEchoes(s);

      // Bracketed paste: a paste reaches the program between the markers it asked for.
      await keys(s, 'bash paste.sh');
      await pressKeys(s, 'Enter');
      await shows(s, 0, 'PASTE-READY', 15000);
      await s.run(async () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm.paste('PASTED'));
      await shows(s, 0, '^[[200~PASTED^[[201~', 15000);
      await stillEchoes(s);

      // Mouse reporting: a click in the pane reaches the program as an SGR report.
      await keys(s, 'bash mouse.sh');
      await pressKeys(s, 'Enter');
      await shows(s, 0, 'MOUSE-READY', 15000);
      const box = await s.run(async () => {
        const r = document.querySelector('#views .view:not([hidden]) .term-pane .xterm-screen').getBoundingClientRect();
        return { x: r.left + 40, y: r.top + 30 };
      });
      await clickAt(s, box.x, box.y);
      await until(s, () => {
        const buffer = document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active;
        for (let i = 0; i < buffer.length; i += 1) if (/^\^\[\[<0;\d+;\d+$/.test(buffer.getLine(i).translateToString(true))) return true;
        return false;
      }, [], 15000);
      await stillEchoes(s);

      // Wide characters take the cells the server's C library gives them (wc -L counts by wcwidth).
      await keys(s, `export LC_ALL=C.UTF-8; w='\\U0001F600a\\U0001F44D\\U0001F3FDb\\u4E2Dc'; printf "$w\\n"; printf "$w" | wc -L`);
      await pressKeys(s, 'Enter');
      const widths = await until(s, () => {
        const buffer = document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active;
        for (let i = 0; i + 1 < buffer.length; i += 1) {
          const line = buffer.getLine(i);
          if (line.getCell(0)?.getChars() !== '\u{1F600}') continue;
          const next = buffer.getLine(i + 1).translateToString(true);
          if (!/^\d+$/.test(next)) return false;
          let end = 0;
          for (let x = 0; x < line.length; x += 1) if (line.getCell(x).getChars() === 'c') end = x + 1;
          return { pane: end, server: Number(next) };
        }
        return false;
      }, [], 15000);
      assert.equal(widths.pane, widths.server);
      await stillEchoes(s);
      await snap(s, 'terminal-programs');
    } finally {
      await removeFolder(dir);
    }
  });
});

// An emulator that throws on the shell's output does not leave the pane dead: a notice, and the
// pane goes on showing output and sending keys on the same shell.
test('a pane whose emulator fails on output says so and keeps working', async () => {
  await withTab({}, async ({ s }) => {
    await openDrawer(s);
    await s.run(async () => {
      const term = document.querySelector('#views .view:not([hidden]) .term-pane').xterm;
      window.__e2eBroken = term;
      term.parser.registerCsiHandler({ intermediates: '!', final: 'Y' }, () => {
        throw new Error('emulator fault');
      });
    });
    await keys(s, "printf '\\033[!Y'; echo \"gone-$((2+2))\"");
    await pressKeys(s, 'Enter');
    const notice = await until(s, () =>
      [...document.querySelectorAll('#toasts .toast span')].map((t) => t.textContent).find((t) => t.startsWith('Terminal ekranı')) ?? null, [], 15000);
    assert.equal(notice, 'Terminal ekranı çizilemedi ve yenilendi; kabuk açık kalır.');
    assert.equal(await s.run(async () => document.querySelector('#views .view:not([hidden]) .term-pane').xterm !== window.__e2eBroken), true);
    await keys(s, 'echo "back-$((3+4))"');
    await pressKeys(s, 'Enter');
    await shows(s, 0, 'back-7', 15000);
  });
});
