// A terminal pane through the whole app (page, bridge, shell pump, SSH) side by side with OpenSSH's
// `ssh` on the same loopback sshd, in one run:
//   1. output: `cat` of a file of base64 lines typed into a pane, timed in the page from the Enter
//      to xterm.js having parsed an end marker written after the file, against `ssh host cat FILE`
//      (and `ssh -tt host cat FILE`, a pty on the server as the pane has) into /dev/null;
//   2. keystroke echo: keys typed at the bash prompt through the emulator's own input path
//      (onData -> shell_write), each until xterm.js has parsed its echo, against the same keys
//      through `ssh -tt` on a local pty driven by a small python program, and the bridge's own
//      round trip (a command refused at once) as the floor under every key;
//   3. Ctrl-C in a flood: `yes` and `base64 /dev/urandom` run in the pane, Ctrl-C goes in through the
//      emulator's input path after 2 s, timed until xterm.js has parsed the next prompt, with the
//      bytes parsed after the key; against the same through `ssh -tt` on a local pty read as fast as
//      it comes (a terminal that draws as fast as it reads).
// Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   bench/run.sh xvfb-run -a -s "-screen 0 1600x1000x24" node bench/terminal.mjs [MiB] [keys] [rounds]
// (`--interrupt-only` runs the Ctrl-C cell alone.)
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

const interruptOnly = process.argv.includes('--interrupt-only');
const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const mib = Number(positional[0] ?? 100);
const keys = Number(positional[1] ?? 200);
const rounds = Number(positional[2] ?? 5);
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

// The prompt of the Ctrl-C cell carries an OSC sequence of its own, so a parser hook sees the
// prompt come back and no output of the flood can look like it (neither `y` lines nor base64 have
// an escape character).
const PROMPT_OSC = 7778;
const PROMPT = String.raw`PS1='\[\033]7778;p\007\]> '`;
const FLOODS = ['yes', 'base64 /dev/urandom'];
const FLOOD_MS = 2000;

// Ctrl-C through `ssh -tt` on a local pty: the output is read as fast as it comes and thrown away,
// the key written to the pty master after FLOOD_MS, the clock stopped at the prompt's marker.
const PTY_INTERRUPT = String.raw`
import os, pty, select, sys, time, json
args, commands, rounds, flood_s = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
mark = b'\x1b]7778;p\x07'
pid, fd = pty.fork()
if pid == 0:
    os.execvp('ssh', ['ssh', '-tt'] + args)
def read_for(seconds):
    n = 0
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0: return n
        r, _, _ = select.select([fd], [], [], left)
        if r: n += len(os.read(fd, 1 << 20))
def read_until_mark(timeout=60):
    got, n = b'', 0
    end = time.monotonic() + timeout
    while mark not in got:
        left = end - time.monotonic()
        if left <= 0: raise SystemExit('timed out waiting for the prompt')
        r, _, _ = select.select([fd], [], [], left)
        if r:
            b = os.read(fd, 1 << 20)
            n += len(b)
            got = (got + b)[-4096:]
    return n
os.write(fd, (sys.argv[5] + '\r').encode())
read_until_mark()
read_for(0.5)
out = {}
for i in range(rounds):
    for c in commands:
        os.write(fd, (c + '\r').encode())
        flood = read_for(flood_s)
        t = time.monotonic()
        os.write(fd, b'\x03')
        n = read_until_mark()
        out.setdefault(c, []).append({'ms': (time.monotonic() - t) * 1000, 'bytes': n, 'flood': flood})
        read_for(0.3)
os.write(fd, b'exit\r')
os.waitpid(pid, 0)
print(json.dumps(out))
`;

async function sshInterrupt(sshd) {
  const { stdout } = await run('python3', [
    '-c', PTY_INTERRUPT, JSON.stringify(sshArgs(sshd, [])), JSON.stringify(FLOODS), String(rounds),
    String(FLOOD_MS / 1000), PROMPT,
  ], { timeout: 600000, maxBuffer: 1 << 20 });
  return JSON.parse(stdout);
}

// One round in the pane: the flood typed, Ctrl-C after FLOOD_MS through the emulator's own input
// path, then until the prompt's marker is parsed. Bytes are counted where xterm.js reports them
// parsed (the pane acknowledges at the same point).
// When the flood's program ends on the server (the key has crossed the page, the app, SSH and the
// pty by then), as the wall clock's milliseconds: a watcher over a connection of its own.
function watchEnd(sshd, command) {
  const name = command.split(' ')[0];
  const script = `while ! pgrep -u ${sshd.user} -x ${name} >/dev/null; do sleep 0.002; done; `
    + `while pgrep -u ${sshd.user} -x ${name} >/dev/null; do sleep 0.002; done; date +%s%3N`;
  return run('ssh', [...sshArgs(sshd, ['-T']), script], { timeout: 120000 }).then(({ stdout }) => Number(stdout.trim()));
}

async function paneInterrupt(s, sshd, command) {
  const ended = watchEnd(sshd, command);
  const round = await s.run(async (src, osc, command, floodMs) => {
    const term = (0, eval)(src);
    let parsed = 0;
    let written = 0;
    const write = term.write;
    term.write = function (data, done) {
      written += data.length;
      return write.call(this, data, () => {
        parsed += data.length;
        done?.();
      });
    };
    const prompt = () => new Promise((resolve) => {
      const hook = term.parser.registerOscHandler(osc, () => {
        hook.dispose();
        resolve(performance.now());
        return true;
      });
    });
    try {
      term.input(`${command}\r`, true);
      const started = parsed;
      await new Promise((r) => setTimeout(r, floodMs));
      const back = prompt();
      const before = parsed;
      const inPage = written - parsed;
      const t = performance.now();
      const keyAt = Date.now();
      term.input('\x03', true);
      const end = await back;
      const bytes = parsed - before;
      await new Promise((r) => setTimeout(r, 300));
      return { ms: end - t, bytes, inPage, flood: before - started, keyAt };
    } finally {
      term.write = write;
    }
  }, PANE_SRC, PROMPT_OSC, command, FLOOD_MS);
  round.endedMs = (await ended) - round.keyAt;
  return round;
}

async function interruptCell(s, sshd) {
  await s.run(async (src, osc, prompt) => {
    const term = (0, eval)(src);
    await new Promise((resolve) => {
      const hook = term.parser.registerOscHandler(osc, () => {
        hook.dispose();
        resolve();
        return true;
      });
      term.input(`${prompt}; clear\r`, true);
    });
  }, PANE_SRC, PROMPT_OSC, PROMPT);
  await sleepMs(500);
  const pane = {};
  for (let i = 0; i < rounds; i += 1) {
    for (const command of FLOODS) {
      progress(`Ctrl-C in a flood: ${command}, round ${i + 1}`);
      (pane[command] ??= []).push(await paneInterrupt(s, sshd, command));
    }
  }
  const theirs = await sshInterrupt(sshd);
  const median = (xs) => stats(xs).median;
  const lines = [`  Ctrl-C after ${FLOOD_MS / 1000} s of a flood, ${rounds} rounds each (time to the prompt parsed; bytes after the key):`];
  for (const command of FLOODS) {
    const ours = pane[command];
    const ref = theirs[command];
    const ms = median(ours.map((r) => r.ms));
    const refMs = median(ref.map((r) => r.ms));
    const mb = (xs) => (median(xs) / 1e6).toFixed(2);
    const all = ours.map((r) => r.ms.toFixed(0)).join(', ');
    lines.push(`    ${command.padEnd(21)} pane median ${ms.toFixed(0).padStart(5)} ms (${all}), ${mb(ours.map((r) => r.bytes))} MB after the key, drawn at ${(median(ours.map((r) => r.flood)) / 1e6 / (FLOOD_MS / 1000)).toFixed(1)} MB/s`);
    lines.push(`    ${''.padEnd(21)}   the program ended ${median(ours.map((r) => r.endedMs)).toFixed(0)} ms after the key (median; ${ours.map((r) => r.endedMs).join(', ')}); ${mb(ours.map((r) => r.inPage))} MB of it were in the page then`);
    lines.push(`    ${''.padEnd(21)} ssh -tt     ${refMs.toFixed(0).padStart(5)} ms, ${mb(ref.map((r) => r.bytes))} MB after the key, read at ${(median(ref.map((r) => r.flood)) / 1e6 / (FLOOD_MS / 1000)).toFixed(1)} MB/s  ratio ${(ms / refMs).toFixed(1)}x`);
  }
  return lines;
}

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
      const header = async () => {
        const { stdout: load } = await run('uptime');
        console.log(`Terminal pane through the app against OpenSSH ssh on one loopback sshd (${load.trim()})`);
        console.log(`  pane ${size.cols}x${size.rows}, ${size.renderer} renderer`);
      };
      if (interruptOnly) {
        const lines = await interruptCell(s, sshd);
        await header();
        for (const l of lines) console.log(l);
        return;
      }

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
      await typeAndWait(s, "clear; echo \"flood-$((3*3))\"\r", 'flood-9');
      const interrupt = await interruptCell(s, sshd);
      await header();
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
      for (const l of interrupt) console.log(l);
    });
  } finally {
    await rm(dir, { recursive: true, force: true });
    await cleanup();
  }
}

const progress = (what) => process.stderr.write(`[bench] ${what}\n`);
const sleepMs = (ms) => new Promise((r) => setTimeout(r, ms));

await main();
