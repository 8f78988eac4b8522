// A small WebDriver client over plain HTTP, and a fixture that starts WebKitWebDriver and the real
// app under it. The tests run under Xvfb (see tests/CMakeLists.txt); the app binary comes from
// BRACKMOOR_E2E_APP.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdir, writeFile } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async request(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // Runs `fn` (an async function, as source) in the page with `args`; resolves to its result.
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error) }));`;
    const out = await this.request('POST', '/execute/async', { script, args });
    if ('error' in out) throw new Error(out.error);
    return out.value;
  }

  handles() {
    return this.request('GET', '/window/handles');
  }
  switchTo(handle) {
    return this.request('POST', '/window', { handle });
  }
  url() {
    return this.request('GET', '/url');
  }

  // Switches to the window whose page reports `label`, waiting for it to appear.
  async switchToLabel(label, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      for (const handle of await this.handles()) {
        await this.switchTo(handle);
        const found = await this.request('POST', '/execute/sync', {
          script: 'return window.__BRACKMOOR__ && window.__BRACKMOOR__.label',
          args: [],
        }).catch(() => null);
        if (found === label) return handle;
      }
      await sleep(200);
    }
    throw new Error(`no window labelled ${label}`);
  }

  async screenshot(name) {
    const png = await this.request('GET', '/screenshot');
    const dir = process.env.BRACKMOOR_E2E_OUTPUT ?? new URL('../output/', import.meta.url).pathname;
    await mkdir(dir, { recursive: true });
    const file = `${dir}/${name}.png`;
    await writeFile(file, Buffer.from(png, 'base64'));
    return file;
  }
}

// Starts WebKitWebDriver and a session on the app (the app starts with --automation). `env` is added
// to the environment the driver hands on to the app (a private HOME, a theme).
export async function startApp({ env = {} } = {}) {
  const app = process.env.BRACKMOOR_E2E_APP;
  if (!app) throw new Error('BRACKMOOR_E2E_APP is not set');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'inherit', 'inherit'],
    env: { ...process.env, ...env },
  });
  const base = `http://127.0.0.1:${port}`;
  let lastError;
  for (let i = 0; i < 100; i++) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) break;
    } catch (e) {
      lastError = e;
    }
    await sleep(100);
  }
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          browserName: 'Brackmoor',
          'webkitgtk:browserOptions': { binary: app, args: ['--automation'] },
        },
      },
    }),
  });
  const json = await res.json();
  if (!res.ok) {
    driver.kill();
    throw new Error(`session: ${JSON.stringify(json.value)} ${lastError ?? ''}`);
  }
  const session = new Session(base, json.value.sessionId);
  const stop = async () => {
    await fetch(`${base}/session/${session.id}`, { method: 'DELETE' }).catch(() => {});
    driver.kill();
  };
  return { session, stop };
}

// Runs `fn` (a function, sent as source) in the page with `args`, once.
export function evaluate(s, fn, args = []) {
  return s.run(async (src, rest) => (0, eval)(`(${src})`)(...rest), String(fn), args);
}

// Waits in the page until `probe` (a function, sent as source, given `args`) returns a value other
// than null, undefined or false, and resolves to it.
export async function until(s, probe, args = [], timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await evaluate(s, probe, args);
    if (last !== null && last !== undefined && last !== false) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${probe}`);
}

// The web view paints a moment after the DOM changes; a screenshot taken at once shows the old frame.
export async function snap(s, name) {
  await sleep(400);
  return s.screenshot(name);
}
