// A folder of many entries in the real app's file browser: from the `fs_list` answer reaching the
// page to the first rows painted (split into decode, rows, sort and render), the web process's
// memory after opening the folder and after two and five refreshes of it, frame times while the
// list scrolls at three speeds (and idle), and the listing itself against OpenSSH's `sftp -b` `ls -l` of the
// same folder. Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   bench/run.sh xvfb-run -a -s '-screen 0 1280x1024x24' node bench/browser_list.mjs [entries] [frames per speed] [shell|sftp]
import { spawnSync } from 'node:child_process';
import { chmodSync, closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { evaluate, until } from '../tests/e2e/webdriver.mjs';
import { cleanup, startSshd } from '../tests/e2e/peers.mjs';
import { withTab } from '../tests/e2e/tab.mjs';

const build = new URL('../build/tests/', import.meta.url).pathname;
process.env.BRACKMOOR_E2E_APP ??= join(build, 'brackmoor-e2e');
process.env.BRACKMOOR_E2E_SSHD ??= join(build, 'brackmoor-sshd-peer');
process.env.BRACKMOOR_E2E_OUTPUT ??= new URL('../tests/output/', import.meta.url).pathname;
process.env.NO_AT_BRIDGE ??= '1';

const count = Number(process.argv[2] ?? 100000);
const framesPerSpeed = Number(process.argv[3] || 300); // scrolled frames at each speed
const sftp = (process.argv[4] ?? 'sftp') === 'sftp'; // the tab's backend: sftp, or shell for a tab without SFTP
const runs = 3; // best of, for the listing times
const refreshes = 5; // after the open; memory is read after the open, the second and the fifth

// Names as a real folder mixes them: plain numbered files (numeric order matters), Turkish
// letters, blanks, upper and lower case, dot-files, folders and links.
const turkish = ['çalışma', 'İstanbul', 'ılık', 'şehir', 'Ödev', 'ağaç', 'Üzüm', 'IĞDIR', 'gün ışığı'];
function entryName(i) {
  if (i % 50 === 0) return { kind: 'dir', name: i % 100 ? `klasör-${i}` : `dir${i}` };
  if (i % 50 === 1) return { kind: 'link', name: `link-${i}` };
  if (i % 20 === 2) return { kind: 'file', name: i % 40 === 2 ? `.cache${i}` : `.${i}rc` };
  if (i % 4 === 3) return { kind: 'file', name: `${turkish[i % turkish.length]} ${i}.txt` };
  const plain = [`file${i}.txt`, `IMG_${i}.JPG`, `rapor-${i % 997}-${i}.pdf`, `${i}`, `Notes (${i}).md`];
  return { kind: 'file', name: plain[i % plain.length] };
}

function bigFolder(user) {
  const dir = mkdtempSync(join(tmpdir(), 'bm-bench-list-'));
  for (let i = 0; i < count; i += 1) {
    const { kind, name } = entryName(i);
    const path = join(dir, name);
    if (kind === 'dir') mkdirSync(path);
    else if (kind === 'link') symlinkSync(i % 3 ? 'file5.txt' : 'dir0', path);
    else {
      const fd = openSync(path, 'w');
      if (i % 7) ftruncateSync(fd, (i * 7919) % 5000000); // sparse: sizes without the disk
      closeSync(fd);
    }
  }
  chmodSync(dir, 0o755);
  const chown = spawnSync('chown', ['-R', user, dir]);
  if (chown.status !== 0) throw new Error(`chown: ${chown.stderr}`);
  return dir;
}

// The page's own list code (ordering and rows), bundled for replaying its steps in the page.
async function pageLibrary() {
  const esbuild = createRequire(new URL('../ui/package.json', import.meta.url))('esbuild');
  const out = await esbuild.build({
    stdin: {
      contents:
        "export { visibleEntries } from './lib/browse.js'; export { toRow } from './lib/rows.js'; " +
        "export { sortRows } from './lib/sorting.js'; export { entryComparator } from './lib/helpers.js';",
      resolveDir: new URL('../ui/src/', import.meta.url).pathname,
    },
    bundle: true,
    format: 'iife',
    globalName: '__bmLib',
    write: false,
  });
  return out.outputFiles[0].text;
}

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, median: at(0.5), p95: at(0.95), p99: at(0.99), max: v[v.length - 1] };
};
const ms = (x) => `${x.toFixed(1)} ms`;

// Installed in the page before the listing is asked for: the answer's arrival is taken where the
// page has the answer's values (the deliver function's call with the items, or its JSON.parse of
// their text), the rows' arrival by watching the rows container. A delivery is the items' JSON text
// (the build after the transport change) or the items themselves (an older build, whose delivery
// is one evaluated script, decoded before the page's code runs). Nothing of the listing is kept here,
// so the memory read between the listings is the page's own; only a listing asked for with
// `capture` set is kept, after the memory readings, for the replay.
function installHooks(min) {
  const native = window.__BRACKMOOR__;
  const deliver = native.deliver;
  const b = (window.__bmBench = { cur: null, listing: null, text: null, capture: false, transport: null, deliver });
  native.deliver = function (items) {
    const t = performance.now();
    if (typeof items === 'string') {
      b.transport ??= 'text';
      // A listing of `min` entries is far longer than any other delivery: no need to parse it here.
      const hit = items.length >= min * 40 && items.includes('"entries":[');
      if (!hit || !b.cur || b.cur.arrive) return deliver.call(this, items);
      if (b.capture) b.text = items;
      // The answer is in the page once the page's deliver has parsed the text, as an evaluated
      // script's is when its deliver is called: the time is taken when that JSON.parse returns.
      const parse = JSON.parse;
      JSON.parse = function (...args) {
        const value = parse.apply(this, args);
        b.cur.arrive ??= performance.now();
        return value;
      };
      b.cur.delivered = t;
      try {
        return deliver.call(this, items);
      } finally {
        JSON.parse = parse;
      }
    }
    b.transport ??= 'script';
    const found = items.find((it) => it.k === 'answer' && it.ok && Array.isArray(it.value?.entries) && it.value.entries.length >= min);
    if (found && b.capture) b.listing = found.value;
    if (found && b.cur && !b.cur.arrive) b.cur.arrive = t;
    return deliver.call(this, items);
  };
  const view = [...document.querySelectorAll('#views .view')].find((v) => !v.hidden);
  new MutationObserver(() => {
    const c = b.cur;
    if (!c || !c.arrive || c.inDom) return;
    c.inDom = performance.now();
    requestAnimationFrame(() => {
      c.raf = performance.now();
      requestAnimationFrame(() => {
        c.raf2 = performance.now();
      });
    });
  }).observe(view.querySelector('.rows'), { childList: true });
  return true;
}

// The web processes started under this program (the app's one page), by their parent chain.
function webProcesses() {
  const parent = new Map();
  const names = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(d), stat.slice(stat.indexOf('(') + 1, close));
      parent.set(Number(d), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 64; p = parent.get(p) ?? 0, hops += 1) if (p === process.pid) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => name.startsWith('WebKitWebProces') && ours(pid)).map(([pid]) => pid);
}

function residentMiB(pid) {
  try {
    return Number(/VmRSS:\s+([0-9]+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  } catch {
    return NaN; // gone
  }
}

// The resident memory of every web process under this program at `delays` (ms) after now: the
// collector and the allocator give memory back a while after the work, so one reading says little.
const memoryDelays = [2000, 10000, 30000, 60000];
async function memoryReadings() {
  const pids = webProcesses();
  if (pids.length === 0) throw new Error('no web process found under this program');
  const start = performance.now();
  const readings = [];
  for (const delay of memoryDelays) {
    await sleep(Math.max(0, start + delay - performance.now()));
    readings.push(new Map(pids.map((pid) => [pid, residentMiB(pid)])));
  }
  return readings;
}

// The page's own process is the one whose memory moved with the listings (WebKit keeps a second
// web process beside it, which stays as it is); its readings, and the others' for the record.
function pageProcessReadings(memory) {
  const pids = [...new Set(memory.flatMap(([, readings]) => readings.flatMap((r) => [...r.keys()])))];
  const values = (pid) => memory.flatMap(([, readings]) => readings.map((r) => r.get(pid))).filter((v) => Number.isFinite(v));
  const spread = (pid) => Math.max(...values(pid)) - Math.min(...values(pid));
  const page = pids.reduce((best, pid) => (spread(pid) > spread(best) ? pid : best), pids[0]);
  const others = pids.filter((pid) => pid !== page).map((pid) => `${Math.min(...values(pid)).toFixed(0)}-${Math.max(...values(pid)).toFixed(0)} MiB`);
  return { page, others, rows: memory.map(([what, readings]) => [what, readings.map((r) => r.get(page))]) };
}

// Asks for the listing the way a user does (the path field, then Refresh) and waits for the paint.
async function listOnce(s, dir, first, capture = false) {
  await evaluate(s, (dir, first, capture) => {
    const view = [...document.querySelectorAll('#views .view')].find((v) => !v.hidden);
    window.__bmBench.cur = { asked: performance.now() };
    window.__bmBench.capture = capture;
    if (!first) {
      view.querySelector('[data-act="refresh"]').click();
      return true;
    }
    view.querySelector('.pathbar').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    const input = view.querySelector('.path-input');
    input.value = dir;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    return true;
  }, [dir, first, capture]);
  try {
    return await until(s, () => window.__bmBench.cur?.raf2 && window.__bmBench.cur, [], 120000);
  } catch (error) {
    const state = await evaluate(s, () => ({
      cur: window.__bmBench.cur,
      notices: [...document.querySelectorAll('#toasts .toast span')].map((t) => t.textContent),
      status: document.querySelector('#views .view:not([hidden]) .statusbar')?.textContent,
    }));
    throw new Error(`the listing of ${dir} was not painted: ${JSON.stringify(state)} (${error.message})`);
  }
}

// The page's steps again on the listing that arrived: decoding the answer as the bridge delivers
// it (an older build: one script literal, evaluated; this one: the items' JSON text handed to the
// page's deliver, which parses it and hands out the items), building the rows, sorting them, and
// the plain comparator for scale.
function replay(min) {
  const lib = window.__bmLib;
  const b = window.__bmBench;
  const text = b.text ?? JSON.stringify([{ k: 'answer', id: 0, ok: true, value: b.listing }]);
  const best1 = (fn) => {
    const start = performance.now();
    fn();
    return performance.now() - start;
  };
  const best = (fn) => Math.min(best1(fn), best1(fn), best1(fn));
  window.__bmSink = () => {};
  // Delivered again as the native side does, in turns with JSON.parse of the same text, five
  // rounds, the best of each (both leave 100,000 entries of garbage, and the collector may run in
  // either). The items' JSON text goes to the page's deliver (the answer's call is long settled, so
  // nothing else runs); a delivery script runs as a script element's, a program as the web view's
  // evaluated scripts are (an indirect eval takes another, far slower road). Each script is a
  // source of its own, as every delivery is (its answer's call id differs): the engine's code cache
  // would otherwise hand back the first one's compiled code.
  let decode = Infinity;
  let parse = Infinity;
  for (let i = 0; i < 5; i += 1) {
    let run;
    if (b.text) {
      run = () => b.deliver.call(window.__BRACKMOOR__, text);
    } else {
      const source = `window.__bmSink(${text.replace('"id":0,', `"id":${i + 1},`)});`;
      run = () => {
        const script = document.createElement('script');
        script.textContent = source;
        document.head.append(script);
        script.remove();
      };
    }
    decode = Math.min(decode, best1(run));
    parse = Math.min(parse, best1(() => JSON.parse(text)));
  }
  const listing = b.listing ?? JSON.parse(text).find((it) => it.k === 'answer' && Array.isArray(it.value?.entries)).value;
  let rows;
  const build = best(() => {
    rows = lib.visibleEntries(listing.entries, true).map(lib.toRow);
  });
  const sort = best(() => lib.sortRows(rows.slice(), 'name', true));
  const sortSize = best(() => lib.sortRows(rows.slice(), 'size', false));
  const plain = best(() => listing.entries.slice().sort(lib.entryComparator('name', true)));
  const nonAscii = listing.entries.filter((e) => /[^\x20-\x7e]/.test(e.name)).length;
  b.text = null;
  b.listing = null;
  return { bytes: text.length, decode, parse, build, sort, sortSize, plain, nonAscii, count: listing.entries.length, min, transport: b.transport };
}

// Frame deltas while the list body scrolls by `step` px per frame (0: one screen) from the top,
// for `frames` frames or to the bottom. The page renders the new rows in an animation frame asked
// for by its scroll handler; a scroll listener added after the page's asks for one more, which runs
// right after the page's render, so its time less the frame's start (with the layout forced there)
// is the page's work in that frame. With `frames` 0 nothing scrolls: idle frames, for what the
// display gives without any work (and the timer's resolution).
function scrollFrames(step, frames) {
  const view = [...document.querySelectorAll('#views .view')].find((v) => !v.hidden);
  const body = view.querySelector('.list-body');
  const rowsEl = view.querySelector('.rows');
  body.scrollTop = 0;
  const px = step || body.clientHeight;
  const deltas = [];
  const work = [];
  let frameStart = 0;
  const onScroll = () => requestAnimationFrame(() => {
    void rowsEl.offsetHeight;
    work.push(performance.now() - frameStart);
  });
  body.addEventListener('scroll', onScroll, { passive: true });
  const wanted = frames || 120;
  return new Promise((resolve) => {
    let last = null;
    let settle = 10;
    const frame = (ts) => {
      frameStart = performance.now();
      if (settle > 0) {
        settle -= 1;
        requestAnimationFrame(frame);
        return;
      }
      if (last !== null) deltas.push(ts - last);
      last = ts;
      const bottom = body.scrollTop + body.clientHeight >= body.scrollHeight - 1;
      if (deltas.length >= wanted || (frames && bottom)) {
        body.removeEventListener('scroll', onScroll);
        const rows = [...view.querySelectorAll('.rows .row')].map((r) => Number(r.dataset.i));
        resolve({ deltas, work, step: px, lastRow: Math.max(...rows) });
        return;
      }
      if (frames) body.scrollTop += px;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

function sftpReference(sshd, dir) {
  const batch = join(sshd.dir, 'bench-ls.batch');
  writeFileSync(batch, `ls -l ${dir}\n`);
  const args = ['-b', batch, '-i', join(sshd.dir, 'id_ed25519'), '-o', `UserKnownHostsFile=${join(sshd.dir, 'known_hosts')}`,
    '-o', 'StrictHostKeyChecking=yes', '-o', 'BatchMode=yes', '-P', String(sshd.port), `${sshd.user}@127.0.0.1`];
  let best = Infinity;
  for (let i = 0; i < runs; i += 1) {
    const t = performance.now();
    const out = spawnSync('sftp', args, { maxBuffer: 1 << 28 });
    if (out.status !== 0) throw new Error(`sftp -b: ${out.stderr}`);
    best = Math.min(best, performance.now() - t);
  }
  return best;
}

let dir;
try {
  await withTab({ sftp }, async ({ s, sshd }) => {
    await s.request('POST', '/timeouts', { script: 600000 });
    const made = performance.now();
    dir = bigFolder(sshd.user);
    console.log(`browser_list: ${count} entries made in ${((performance.now() - made) / 1000).toFixed(1)} s`);
    await evaluate(s, installHooks, [count]);
    const memory = [['home folder shown', await memoryReadings()]];
    const times = [await listOnce(s, dir, true)];
    memory.push(['folder opened', await memoryReadings()]);
    for (let i = 1; i <= refreshes; i += 1) {
      times.push(await listOnce(s, dir, false));
      if (i === 2 || i === refreshes) memory.push([`after ${i} refreshes`, await memoryReadings()]);
    }
    await listOnce(s, dir, false, true); // one more, whose answer the replay below takes
    await s.screenshot('bench-browser-list');
    await evaluate(s, (code) => {
      (0, eval)(code);
      return true;
    }, [await pageLibrary()]);
    const steps = await evaluate(s, replay, [count]);
    // One row per frame (slow wheel), 120 px (a fast wheel or a trackpad fling), one screen (the
    // worst case: no row survives from one frame to the next).
    const idleRun = await evaluate(s, scrollFrames, [0, 0]);
    const speeds = [];
    for (const step of [24, 120, 0]) speeds.push(await evaluate(s, scrollFrames, [step, framesPerSpeed]));
    await s.screenshot('bench-browser-list-scrolled'); // rows whose elements were rewritten while scrolling
    // OpenSSH's sftp needs the SFTP subsystem: a shell-mode tab's sshd has none, so a second one.
    const withSftp = sftp ? sshd : await startSshd({ sftp: true });
    let reference;
    try {
      reference = sftpReference(withSftp, dir);
    } finally {
      if (withSftp !== sshd) await withSftp.stop();
    }

    console.log(`  tab over ${sftp ? 'SFTP' : 'shell commands (no SFTP)'}`);
    const fastest = Math.min(...times.map((t) => t.arrive - t.asked));
    console.log(`  deliveries to the page: ${steps.transport === 'text' ? 'the items\' JSON text as an argument, parsed by the page' : 'one evaluated script each'}`);
    console.log(`  listing through the app (request to answer in the page), best of ${times.length}: ${ms(fastest)}`);
    console.log(`  sftp -b ls -l (process, connect, auth, list), best of ${runs}:       ${ms(reference)}`);
    console.log(`  ratio ${(fastest / reference).toFixed(2)}x`);
    console.log('  answer in the page to first rows (run: rows in DOM, next frame, frame after):');
    times.forEach((t, i) => console.log(`    ${i === 0 ? 'open   ' : 'refresh'} ${ms(t.inDom - t.arrive).padStart(9)} ${ms(t.raf - t.arrive).padStart(9)} ${ms(t.raf2 - t.arrive).padStart(9)}`));
    const resident = pageProcessReadings(memory);
    console.log(`  the page's web process, resident memory ${memoryDelays.map((d) => `${d / 1000} s`).join(', ')} after the rows were painted:`);
    for (const [what, values] of resident.rows) console.log(`    ${what.padEnd(20)} ${values.map((v) => `${v.toFixed(0).padStart(5)} MiB`).join(' ')}`);
    if (resident.others.length) console.log(`    (the other web process meanwhile: ${resident.others.join(', ')})`);
    console.log(`  the page's steps replayed on that answer (${steps.count} entries, ${(steps.bytes / 1e6).toFixed(1)} MB, ${steps.nonAscii} names beyond ASCII), best of 3 (decode and JSON.parse: of 5, in turns):`);
    const how = steps.transport === 'text' ? '(JSON text)     ' : '(script literal)';
    console.log(`    decode as the bridge delivers it ${how} ${ms(steps.decode)}   (JSON.parse ${ms(steps.parse)})`);
    console.log(`    rows from entries                              ${ms(steps.build)}`);
    console.log(`    sort by name (page)                            ${ms(steps.sort)}   (size descending ${ms(steps.sortSize)})`);
    console.log(`    sort by name with entryComparator alone        ${ms(steps.plain)}`);
    const open = times[0];
    console.log(`    render and paint (open run, the rest)          ${ms(open.raf - open.arrive - steps.build - steps.sort)}`);
    const over = (values, limit) => values.filter((d) => d > limit).length;
    const idle = stats(idleRun.deltas);
    console.log(`  idle frames (nothing scrolls, ${idle.n}): median ${ms(idle.median)}, p95 ${ms(idle.p95)}, p99 ${ms(idle.p99)}, over 16.7 ms: ${over(idleRun.deltas, 16.7)}, over 33 ms: ${over(idleRun.deltas, 33)}`);
    console.log('  scrolling (frame deltas; the page\'s render and layout per frame):');
    for (const run of speeds) {
      const f = stats(run.deltas);
      const w = stats(run.work);
      console.log(`    ${String(run.step).padStart(4)} px/frame, ${f.n} frames to row ${run.lastRow}: median ${ms(f.median)}, p95 ${ms(f.p95)}, p99 ${ms(f.p99)}, max ${ms(f.max)}; over 16.7 ms ${over(run.deltas, 16.7)}, over 33 ms ${over(run.deltas, 33)}`);
      console.log(`         page work median ${ms(w.median)}, p95 ${ms(w.p95)}, p99 ${ms(w.p99)}`);
    }
  });
} finally {
  if (dir) rmSync(dir, { recursive: true, force: true });
  await cleanup();
}
