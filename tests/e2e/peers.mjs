// Real peers for the page's end-to-end tests: an OpenSSH sshd (through the C++ fixture program
// named by BRACKMOOR_E2E_SSHD), fake journalctl/dmesg folders for the status probe, a private HOME
// per app, and the places the app reads its servers from (servers.json and the keyring).
import { spawn, execFile } from 'node:child_process';
import { chmod, mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Temporary folders of this process, removed by cleanup().
const made = [];

async function tempDir(prefix) {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  made.push(dir);
  return dir;
}

export async function cleanup() {
  for (const dir of made.splice(0)) await rm(dir, { recursive: true, force: true });
}

/**
 * A folder with `journalctl` and `dmesg` scripts printing the given text (or failing when null),
 * readable by the test user, whose sessions run them.
 */
export async function fakeLogs({ journal = null, ring = null }) {
  const dir = await tempDir('bm-e2e-bin-');
  await chmod(dir, 0o755);
  const script = (text) => (text === null ? '#!/bin/sh\nexit 1\n' : `#!/bin/sh\ncat <<'EOF'\n${text}EOF\n`);
  for (const [name, text] of [['journalctl', journal], ['dmesg', ring]]) {
    await writeFile(join(dir, name), script(text));
    await chmod(join(dir, name), 0o755);
  }
  return dir;
}

/**
 * Starts sshd on 127.0.0.1; resolves to { port, user, password, log(), stop() }. Stopping closes the
 * helper's standard input, which takes sshd and all its connections down.
 */
export async function startSshd({ fakeBin, sftp = true } = {}) {
  const helper = process.env.BRACKMOOR_E2E_SSHD;
  if (!helper) throw new Error('BRACKMOOR_E2E_SSHD is not set');
  const args = [];
  if (!sftp) args.push('--no-sftp');
  if (fakeBin) args.push('--fake-bin', fakeBin);
  const child = spawn(helper, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`sshd helper exited (${code})`)));
    setTimeout(() => reject(new Error('sshd helper did not start in 60 s')), 60000).unref();
  });
  const info = JSON.parse(line);
  return {
    ...info,
    log: () => readFile(info.log, 'utf8').catch(() => ''),
    stop: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

/** A fresh HOME for one app: its own servers.json, known_hosts and web view storage. */
export async function appHome() {
  const home = await tempDir('bm-e2e-home-');
  return { home, configDir: join(home, '.config', 'com.tovik.brackmoor') };
}

export async function writeServers(configDir, servers) {
  await mkdir(configDir, { recursive: true });
  await writeFile(join(configDir, 'servers.json'), JSON.stringify(servers, null, 2));
}

export async function readServersFile(configDir) {
  return readFile(join(configDir, 'servers.json'), 'utf8');
}

/** The keyring's password of a server, or null when it has none. */
export async function lookupPassword(id) {
  try {
    const { stdout } = await run('secret-tool', ['lookup', 'service', 'brackmoor', 'account', id]);
    return stdout;
  } catch {
    return null;
  }
}

export async function storePassword(id, password) {
  await new Promise((resolve, reject) => {
    const child = spawn('secret-tool', ['store', '--label=Brackmoor e2e', 'service', 'brackmoor', 'account', id], {
      stdio: ['pipe', 'ignore', 'inherit'],
    });
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store: ${code}`))));
    child.stdin.end(password);
  });
}
