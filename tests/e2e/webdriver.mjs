// A small WebDriver client over plain HTTP, and a fixture that starts WebKitWebDriver and the real
// app under it. The tests run under Xvfb (see tests/CMakeLists.txt); the app binary comes from
// BRACKMOOR_E2E_APP.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { readdirSync, readFileSync } from 'node:fs';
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
  async switchToLabel(label, timeoutMs = 60000) {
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

// WebKitWebDriver starts the app with its remote inspector on a port that it found free a moment
// before; on a busy machine another socket can take that port first. The app then says so on its
// standard error and the driver waits for it for ever. Such an attempt is given up (app and driver
// stopped) and another one made, with ports found anew.
const inspectorFailure = /Failed to start remote inspector server/;
const launchAttempts = 5;

// The processes the driver started (the app), read before the driver is stopped.
function childrenOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

// One driver and one session; resolves to { app } or, when the app could not open its inspector
// port or the driver its own, to { retry: why } once app and driver are gone.
async function launch(app, env) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'inherit', 'pipe'],
    env: { ...process.env, ...env },
  });
  // Read while the app runs, but no reason to keep the test process alive for it once it is done.
  driver.stderr.unref();
  const ended = new Promise((resolve) => driver.once('exit', resolve));
  // The app writes to the driver's standard error: passed on as it comes, and watched.
  let failed;
  const failure = new Promise((resolve) => {
    failed = resolve;
  });
  let tail = '';
  driver.stderr.on('data', (chunk) => {
    process.stderr.write(chunk);
    tail = (tail + chunk.toString()).slice(-4096);
    if (inspectorFailure.test(tail)) failed('inspector');
  });
  ended.then(() => failed('driver ended'));

  const abort = new AbortController();
  const base = `http://127.0.0.1:${port}`;
  const session = (async () => {
    // The driver is up once it answers: no limit of our own, its ending is what ends the wait.
    let lastError;
    for (;;) {
      try {
        const res = await fetch(`${base}/status`, { signal: abort.signal });
        if (res.ok) break;
      } catch (e) {
        if (abort.signal.aborted) throw e;
        lastError = e;
      }
      await sleep(100);
    }
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      signal: abort.signal,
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
    if (!res.ok) throw new Error(`session: ${JSON.stringify(json.value)} ${lastError ?? ''}`);
    return new Session(base, json.value.sessionId);
  })();
  session.catch(() => {});
  const stopDriver = async () => {
    for (const pid of childrenOf(driver.pid)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    driver.kill('SIGKILL');
    await ended;
  };

  const first = await Promise.race([session.then((s) => ({ s }), (error) => ({ error })), failure.then((why) => ({ why }))]);
  if (first.error) {
    await stopDriver();
    throw first.error;
  }
  // A session made although the app failed to listen would be on some other listener of that port.
  // A driver that ended first could not listen on its own port, taken in the same way.
  if (first.why || inspectorFailure.test(tail)) {
    abort.abort();
    await stopDriver();
    return { retry: first.why === 'driver ended' ? 'WebKitWebDriver ended before a session was made' : 'the app could not open its inspector port' };
  }
  const stop = async () => {
    await fetch(`${base}/session/${first.s.id}`, { method: 'DELETE' }).catch(() => {});
    driver.kill();
  };
  return { app: { session: first.s, stop } };
}

// Starts WebKitWebDriver and a session on the app (the app starts with --automation). `env` is added
// to the environment the driver hands on to the app (a private HOME, a theme).
export async function startApp({ env = {} } = {}) {
  const app = process.env.BRACKMOOR_E2E_APP;
  if (!app) throw new Error('BRACKMOOR_E2E_APP is not set');
  for (let attempt = 1; attempt <= launchAttempts; attempt += 1) {
    const launched = await launch(app, env);
    if (launched.app) return launched.app;
    process.stderr.write(`# ${launched.retry} (attempt ${attempt}); starting it again\n`);
  }
  throw new Error(`no session on the app in ${launchAttempts} attempts`);
}

// Runs `fn` (a function, sent as source) in the page with `args`, once.
export function evaluate(s, fn, args = []) {
  return s.run(async (src, rest) => (0, eval)(`(${src})`)(...rest), String(fn), args);
}

// Waits in the page until `probe` (a function, sent as source, given `args`) returns a value other
// than null, undefined or false, and resolves to it.
// A wait is for an event, never a claim about speed: on a loaded machine the first page of a run can
// take many seconds, so no wait gives up in less than a minute.
const waitFloorMs = 60000;

export async function until(s, probe, args = [], timeoutMs = waitFloorMs) {
  const end = Date.now() + Math.max(timeoutMs, waitFloorMs);
  await s.run(async () => {
    // Notices go away after a while: the page keeps what it showed, for the message of a wait
    // that runs out.
    const box = document.getElementById('toasts');
    if (window.__e2eNotices || !box) return;
    window.__e2eNotices = [];
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) window.__e2eNotices.push(n.textContent);
    }).observe(box, { childList: true });
  }).catch(() => {});
  let last;
  while (Date.now() < end) {
    last = await evaluate(s, probe, args);
    if (last !== null && last !== undefined && last !== false) return last;
    await sleep(100);
  }
  // What the page said often tells why (a failed connect, a refused command).
  const notices = await s.run(async () => window.__e2eNotices ?? []).catch(() => []);
  throw new Error(`timed out waiting for ${probe}${notices.length ? `\nnotices shown: ${JSON.stringify(notices)}` : ''}`);
}

// The web view paints a moment after the DOM changes; a screenshot taken at once shows the old frame.
export async function snap(s, name) {
  await sleep(400);
  return s.screenshot(name);
}

// Real input through the driver (WebDriver actions): keys go through the web view's own keyboard
// handling (Tab moves the focus, Enter submits, Escape reaches whatever holds the focus) and
// mouse presses land where a user's would.
const keyValues = {
  Backspace: '\uE003', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009', Escape: '\uE00C',
  End: '\uE010', Home: '\uE011', ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015',
  Delete: '\uE017', F2: '\uE032',
};
const keyValue = (name) => keyValues[name] ?? name;

/** Presses keys one after another; "Shift+Tab" holds the first keys while the last is pressed. */
export async function pressKeys(s, ...chords) {
  const actions = [];
  for (const chord of chords) {
    const keys = chord.length > 1 && chord.includes('+') ? chord.split('+').map(keyValue) : [keyValue(chord)];
    for (const k of keys) actions.push({ type: 'keyDown', value: k });
    for (const k of [...keys].reverse()) actions.push({ type: 'keyUp', value: k });
  }
  await s.request('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

/** Types text as key presses. */
export const typeText = (s, text) => pressKeys(s, ...[...text]);

/** Presses the left mouse button at viewport point (x, y), `count` times in a row (2: a double click). */
export async function clickAt(s, x, y, count = 1) {
  const actions = [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 0 }];
  for (let i = 0; i < count; i += 1) actions.push({ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 });
  await s.request('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
  });
}

/** Clicks the middle of the element that `find` (source, run in the page with `args`) answers. */
export async function clickOn(s, find, args = [], count = 1) {
  const box = await until(s, (src, rest) => {
    const el = (0, eval)(`(${src})`)(...rest);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width && r.height ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
  }, [String(find), args]);
  await clickAt(s, box.x, box.y, count);
}

/** What holds the keyboard focus: a short description, and whether a focus ring is drawn. */
export const focused = (s) =>
  s.run(async () => {
    const el = document.activeElement;
    if (!el || el === document.body) return { what: 'body', ring: false };
    const attrs = ['id', 'data-act', 'data-sort', 'data-path', 'data-edit', 'data-del', 'data-add', 'data-close', 'data-confirm', 'name']
      .filter((a) => el.hasAttribute(a))
      .map((a) => (el.getAttribute(a) ? `${a}=${el.getAttribute(a)}` : a));
    const cls = el.classList[0] ?? '';
    const style = getComputedStyle(el);
    const ring = el.matches(':focus-visible')
      && ((style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) || style.boxShadow !== 'none');
    return { what: [el.tagName.toLowerCase() + (cls ? `.${cls}` : ''), ...attrs].join(' '), ring };
  });

/** Gives this window the desktop's keyboard focus (Xvfb has no window manager to do it), so the
 * page's :focus and :focus-visible styles apply as they do for a user. */
export async function focusWindow(s) {
  await until(s, async () => {
    await window.__BRACKMOOR_SHELL__.getCurrentWindow().setFocus();
    await new Promise((r) => setTimeout(r, 100));
    return document.hasFocus();
  });
}
