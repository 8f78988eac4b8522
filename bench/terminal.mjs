// A terminal pane through the whole app (page, bridge, shell pump, SSH) side by side with OpenSSH's
// `ssh` on the same loopback sshd, in one run:
//   1. output: `cat` of a file of base64 lines typed into a pane, timed in the page from the Enter
//      to xterm.js having parsed an end marker written after the file, against `ssh host cat FILE`
//      (and `ssh -tt host cat FILE`, a pty on the server as the pane has) into /dev/null;
//   2. keystroke echo: keys typed at the bash prompt through the emulator's own input path
//      (onData -> shell_write), each until xterm.js has parsed its echo, against the same keys
//      through `ssh -tt` on a local pty driven by a small python program, and the bridge's own
//      round trip (a command refused at once) as the floor under every key.
// Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   tests/run_isolated.sh xvfb-run -a -s "-screen 0 1600x1000x24" node bench/terminal.mjs [MiB] [keys]
import { execFile, spawn } from 'node:child_process';
import { chmod, mkdtemp, open, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { randomBytes } from 'node:crypto';
import { promisify } from 'node:util';
import { snap, until } from '../tests/e2e/webdriver.mjs';
import { cleanup } from '../tests/e2e/peers.mjs';
import { withTab } from '../tests/e2e/tab.mjs';

const run = promisify(execFile);
const build = new URL('../build/tests/', import.meta.url).pathname;
process.env.BRACKMOOR_E2E_APP ??= `${build}brackmoor-e2e`;
process.env.BRACKMOOR_E2E_SSHD ??= `${build}brackmoor-sshd-peer`;
process.env.NO_AT_BRIDGE ??= '1';

const mib = Number(process.argv[2] ?? 100);
const keys = Number(process.argv[3] ?? 200);
const total = mib * 1024 * 1024;

// The end marker: an OSC sequence of our own, caught by a parser hook, so the clock stops when
// xterm.js has parsed it and nothing typed or echoed can match.
const MARK_OSC = 7777;

// `total` bytes of 200-byte base64 lines (199 characters and a line feed), readable by the test user.
async function makeOutputFile() {
  const dir = await mkdtemp(join(tmpdir(), 'bm-bench-term-'));
  await chmod(dir, 0o755);
  const file = join(dir, 'out.txt');
  const handle = await open(file, 'w');
  const line = 200;
  const block = 4 * 1024 * 1024;
  for (let done = 0; done < total; done += block) {
    const n = Math.min(block, total - done);
    const text = randomBytes(n).toString('base64');
    const out = Buffer.alloc(n);
    for (let i = 0, j = 0; i < n; i += 1) {
      out[i] = (done + i + 1) % line === 0 ? 10 : text.charCodeAt(j++);
    }
    await handle.write(out);
  }
  await handle.close();
  await chmod(file, 0o644);
  return { dir, file };
}

function sshArgs(sshd, extra) {
  return [
    '-i', join(sshd.dir, 'id_ed25519'),
    '-o', `UserKnownHostsFile=${join(sshd.dir, 'known_hosts')}`,
    '-o', 'StrictHostKeyChecking=yes',
    '-o', 'BatchMode=yes',
    '-p', String(sshd.port),
    ...extra,
    `${sshd.user}@127.0.0.1`,
  ];
}

// Wall time of one `ssh` run with its output into /dev/null.
function timeSsh(sshd, extra, command) {
  return new Promise((resolve, reject) => {
    const t = performance.now();
    const child = spawn('ssh', [...sshArgs(sshd, extra), command], { stdio: ['ignore', 'ignore', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(performance.now() - t) : reject(new Error(`ssh exited ${code}`))));
  });
}

// The same keystrokes through `ssh -tt` on a pty: each key written to the pty master, timed until
// its echo comes back. Ctrl-U every 50 keys keeps the line short, as in the pane.
const PTY_DRIVER = String.raw`
import os, pty, select, sys, time, json
args, n = json.loads(sys.argv[1]), int(sys.argv[2])
pid, fd = pty.fork()
if pid == 0:
    os.execvp('ssh', ['ssh', '-tt'] + args)
def read_until(pred, timeout=20):
    got = b''
    end = time.monotonic() + timeout
    while not pred(got):
        left = end - time.monotonic()
        if left <= 0: raise SystemExit('timed out waiting for %r' % got[-80:])
        r, _, _ = select.select([fd], [], [], left)
        if r: got += os.read(fd, 65536)
    return got
os.write(fd, b"PS1='> '; echo ready-$((6*7))\r")
read_until(lambda g: b'ready-42' in g)
time.sleep(0.5)
os.read(fd, 65536) if select.select([fd], [], [], 0)[0] else None
times = []
for i in range(n):
    if i and i % 50 == 0:
        os.write(fd, b'\x15')
        time.sleep(0.05)
        while select.select([fd], [], [], 0.05)[0]: os.read(fd, 65536)
    key = bytes([97 + i % 26])
    t = time.monotonic()
    os.write(fd, key)
    read_until(lambda g: key in g)
    times.append((time.monotonic() - t) * 1000)
os.write(fd, b'\x15exit\r')
os.waitpid(pid, 0)
print(json.dumps(times))
`;

async function sshEcho(sshd, n) {
  const { stdout } = await run('python3', ['-c', PTY_DRIVER, JSON.stringify(sshArgs(sshd, [])), String(n)], {
    timeout: 120000,
  });
  return JSON.parse(stdout);
}

// The page's clock counts whole milliseconds, so a page's median is a whole number; the mean of
// many keys is not held to that step.
const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p99: at(0.99), mean: times.reduce((a, b) => a + b, 0) / times.length };
};

const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);

// The emulator of the shown view's first pane, as page source for the scripts below.
const PANE_SRC = "document.querySelector('#views .view:not([hidden]) .term-pane').xterm";

async function typeAndWait(s, text, line) {
  await s.run(async (src, text) => (0, eval)(src).input(text, true), PANE_SRC, text);
  await until(s, (line) => {
    const b = document.querySelector('#views .view:not([hidden]) .term-pane').xterm.buffer.active;
    for (let i = 0; i < b.length; i += 1) if (b.getLine(i)?.translateToString(true) === line) return true;
    return false;
  }, [line], 20000);
}

async function main() {
  const { dir, file } = await makeOutputFile();
  try {
    await withTab({}, async ({ s, sshd }) => {
      await s.request('POST', '/timeouts', { script: 600000 });
      await s.run(async () => document.querySelector('#views .view:not([hidden]) [data-act="term"]').click());
      await until(s, () => document.querySelector('#views .view:not([hidden]) .drawer:not([hidden]) .term-pane')?.xterm !== undefined, [], 20000);
      const size = await s.run(async (src) => {
        const term = (0, eval)(src);
        return { cols: term.cols, rows: term.rows, renderer: document.querySelector('.term-pane canvas') ? 'webgl' : 'dom' };
      }, PANE_SRC);
      await typeAndWait(s, "PS1='> '; echo \"ready-$((6*7))\"\r", 'ready-42');

      progress('output through the pane');
      // 1. Output: the command is typed and echoed first, so the clock runs from its Enter alone.
      const cmd = `cat ${file}; printf '\\033]${MARK_OSC};end\\007'`;
      await s.run(async (src, cmd) => (0, eval)(src).input(cmd, true), PANE_SRC, cmd);
      await sleepMs(1000);
      const app = await s.run(async (src, osc) => {
        const term = (0, eval)(src);
        let writes = 0;
        const parsed = term.onWriteParsed(() => {
          writes += 1;
        });
        const t = performance.now();
        await new Promise((resolve) => {
          const hook = term.parser.registerOscHandler(osc, () => {
            hook.dispose();
            resolve();
            return true;
          });
          term.input('\r', true);
        });
        parsed.dispose();
        return { ms: performance.now() - t, writes };
      }, PANE_SRC, MARK_OSC);
      await snap(s, 'bench-terminal-after-output');
      // The pty adds a carriage return to every line feed: the bytes xterm.js parsed.
      const parsedBytes = total + total / 200;
      // OpenSSH's times less its connection set-up (an `ssh host true` of the same kind).
      const setupT = await timeSsh(sshd, ['-T'], 'true');
      const plain = (await timeSsh(sshd, ['-T'], `cat ${file}`)) - setupT;
      const setupTT = await timeSsh(sshd, ['-tt'], 'true');
      const tty = (await timeSsh(sshd, ['-tt'], `cat ${file}`)) - setupTT;

      progress('stages: SSH, pump and bridge');
      // Where the time goes: the same road with one stage left out at a time.
      // a. SSH, shell pump and bridge, no emulator: a shell of our own whose bytes are counted and
      //    acknowledged as they arrive.
      const noTerm = await s.run(async (cmd, mark) => {
        const shell = window.__BRACKMOOR_SHELL__;
        const [server] = await shell.invoke('servers_list', {});
        const sessionId = await shell.invoke('ssh_connect', { id: server.id });
        let received = 0;
        let messages = 0;
        let tail = '';
        let done;
        const finished = new Promise((resolve) => {
          done = resolve;
        });
        const t = { start: 0 };
        const channel = new shell.Channel((bytes) => {
          received += bytes.length;
          messages += 1;
          tail = (tail + String.fromCharCode(...bytes.subarray(Math.max(0, bytes.length - 1024)))).slice(-2048);
          if (tail.includes(mark)) done(performance.now());
        });
        const shellId = await shell.invoke('shell_open', { sessionId, cols: 200, rows: 50, onData: channel });
        await new Promise((r) => setTimeout(r, 1000));
        t.start = performance.now();
        await shell.invoke('shell_write', { shellId, data: Array.from(new TextEncoder().encode(`${cmd}\r`)) });
        const end = await Promise.race([finished, new Promise((r) => setTimeout(() => r(null), 120000))]);
        if (end === null) throw new Error(`no end marker: ${received} bytes, ending ${JSON.stringify(tail)}`);
        await shell.invoke('shell_close', { shellId });
        await shell.invoke('ssh_disconnect', { sessionId });
        return { ms: end - t.start, received, messages };
      }, cmd, `\x1b]${MARK_OSC};end\x07`);

      progress('stages: bridge and xterm');
      // b. Bridge and emulator, no SSH: the test app's flow source (credit asked before each chunk,
      //    as the pump does) into the pane's emulator, acknowledged once parsed.
      // c. The bridge alone: the same source acknowledged as it arrives.
      const flow = (toTerm, chunk) => s.run(async (src, total, chunk, toTerm) => {
        const shell = window.__BRACKMOOR_SHELL__;
        const term = (0, eval)(src);
        term.write('\x1b[2J\x1b[H');
        let received = 0;
        let pending = 0;
        const t = performance.now();
        await new Promise((resolve) => {
          const channel = new shell.Channel((bytes) => {
            if (bytes.length === 0) {
              if (toTerm) term.write('', resolve);
              else resolve();
              return;
            }
            received += bytes.length;
            if (!toTerm) {
              channel.ack(bytes.length);
              return;
            }
            term.write(bytes, () => {
              pending += bytes.length;
              if (pending >= 65536) {
                channel.ack(pending);
                pending = 0;
              }
            });
          }, { manualAck: true });
          shell.invoke('test_flow', { total, chunk, limit: 1024 * 1024, onData: channel });
        });
        return { ms: performance.now() - t, received };
      }, PANE_SRC, total, chunk, toTerm);
      const flowTerm = await flow(true, 16384);
      const flowBare = await flow(false, 16384);

      progress('stages: xterm alone');
      // d. The emulator alone: 200-byte lines made in the page, written in 16 KiB pieces with at most
      //    1 MiB unparsed, as the credit allows.
      const termOnly = await s.run(async (src, total) => {
        const term = (0, eval)(src);
        const piece = new Uint8Array(16384);
        for (let i = 0; i < piece.length; i += 1) piece[i] = (i + 2) % 200 === 0 ? 13 : (i + 1) % 200 === 0 ? 10 : 65 + (i % 26);
        let inFlight = 0;
        let written = 0;
        const t = performance.now();
        await new Promise((resolve) => {
          const pump = () => {
            while (written < total && inFlight < 1024 * 1024) {
              inFlight += piece.length;
              written += piece.length;
              term.write(piece, () => {
                inFlight -= piece.length;
                if (written >= total && inFlight === 0) resolve();
                else pump();
              });
            }
          };
          pump();
        });
        return { ms: performance.now() - t };
      }, PANE_SRC, total);
      await s.run(async (src) => (0, eval)(src).write('\x1b[2J\x1b[H'), PANE_SRC);

      progress('keystroke echo');
      // 2. Keystroke echo at the bash prompt, one key at a time.
      await typeAndWait(s, "clear; echo \"keys-$((2*3))\"\r", 'keys-6');
      await sleepMs(500);
      const echo = await s.run(async (src, n) => {
        const term = (0, eval)(src);
        const times = [];
        let wake = null;
        const parsed = term.onWriteParsed(() => wake?.());
        const next = () => new Promise((resolve) => {
          wake = resolve;
        });
        for (let i = 0; i < n; i += 1) {
          if (i && i % 50 === 0) {
            const erased = next();
            term.input('\x15', true);
            await erased;
            await new Promise((r) => setTimeout(r, 50));
          }
          const key = String.fromCharCode(97 + (i % 26));
          const echoed = next();
          const t = performance.now();
          term.input(key, true);
          await echoed;
          times.push(performance.now() - t);
        }
        parsed.dispose();
        term.input('\x15', true);
        return times;
      }, PANE_SRC, keys);
      // The floor under every key: the bridge's own round trip, a command the shell refuses at once
      // (no backend, no SSH), page to native and back.
      const bridgeTrips = await s.run(async (n) => {
        const shell = window.__BRACKMOOR_SHELL__;
        const times = [];
        for (let i = 0; i < n; i += 1) {
          const t = performance.now();
          await shell.invoke('no_such_command', {}).catch(() => {});
          times.push(performance.now() - t);
        }
        return times;
      }, keys);
      const theirs = await sshEcho(sshd, keys);

      const ours = stats(echo);
      const ref = stats(theirs);
      const { stdout: load } = await run('uptime');
      console.log(`Terminal pane through the app against OpenSSH ssh on one loopback sshd (${load.trim()})`);
      console.log(`  pane ${size.cols}x${size.rows}, ${size.renderer} renderer`);
      console.log(`  ${mib} MiB of output (cat of 200-byte base64 lines):`);
      console.log(`    pane (Enter to parsed marker)   ${mbps(parsedBytes, app.ms).toFixed(1).padStart(7)} MB/s  ${(app.ms / 1000).toFixed(2)} s, ${app.writes} parse batches`);
      console.log(`    (ssh set-up subtracted: ${setupT.toFixed(0)} ms, -tt ${setupTT.toFixed(0)} ms)`);
      console.log(`    ssh host cat > /dev/null        ${mbps(total, plain).toFixed(1).padStart(7)} MB/s  ratio ${(plain / app.ms).toFixed(2)}x of its throughput`);
      console.log(`    ssh -tt host cat > /dev/null    ${mbps(parsedBytes, tty).toFixed(1).padStart(7)} MB/s  ratio ${(tty / app.ms).toFixed(2)}x of its throughput`);
      console.log(`  where the time goes (same ${mib} MiB, one stage left out at a time):`);
      console.log(`    a. SSH + pump + bridge, no xterm ${mbps(noTerm.received, noTerm.ms).toFixed(1).padStart(7)} MB/s  ${noTerm.messages} messages, ${(noTerm.received / noTerm.messages / 1024).toFixed(1)} KiB each`);
      console.log(`    b. bridge + xterm, no SSH        ${mbps(flowTerm.received, flowTerm.ms).toFixed(1).padStart(7)} MB/s  (16 KiB chunks of 'y')`);
      console.log(`    c. bridge alone                  ${mbps(flowBare.received, flowBare.ms).toFixed(1).padStart(7)} MB/s`);
      console.log(`    d. xterm alone                   ${mbps(total, termOnly.ms).toFixed(1).padStart(7)} MB/s  (16 KiB writes of 200-byte lines)`);
      console.log(`  keystroke echo, ${keys} keys at the bash prompt:`);
      const trip = stats(bridgeTrips);
      const line = (what, st) => `    ${what.padEnd(32)}median ${st.median.toFixed(2)} ms  p99 ${st.p99.toFixed(2)} ms  mean ${st.mean.toFixed(2)} ms`;
      console.log(line('pane (onData to parsed echo)', ours));
      console.log(`${line('ssh -tt on a pty', ref)}  ratio ${(ours.median / ref.median).toFixed(2)}x`);
      console.log(`${line('bridge round trip alone', trip)}  (a command refused at once, page clock in whole ms)`);
    });
  } finally {
    await rm(dir, { recursive: true, force: true });
    await cleanup();
  }
}

const progress = (what) => process.stderr.write(`[bench] ${what}\n`);
const sleepMs = (ms) => new Promise((r) => setTimeout(r, ms));

await main();
