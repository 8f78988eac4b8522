// Runs page modules in a real WebKitGTK view (MiniBrowser driven by WebKitWebDriver under
// Xvfb), given the services of a test page (services.mjs: the recording bridge beside this file
// in place of the real one), so the page's parts can be exercised without the desktop shell and
// the backend. Every page gets window.fake, window.pageServices and window.takeToasts. Tests
// skip when the driver is not installed.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { bundleOptions } from '../../bundle-options.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const browser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export const available = existsSync('/usr/bin/WebKitWebDriver') && existsSync('/usr/bin/xvfb-run') && existsSync(browser);

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const prelude = `
import { fake, pageServices, takeToasts } from '${join(here, 'services.mjs')}';
Object.assign(window, { fake, pageServices, takeToasts });
`;

async function wd(base, method, path, body) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

/** Opens a page holding the given modules (exported on window.mods) and answers a driver handle. */
export async function openPage(entrySource) {
  const dir = await mkdtemp(join(tmpdir(), 'bm-page-'));
  await writeFile(join(dir, 'entry.js'), prelude + entrySource);
  await build({
    entryPoints: { page: join(dir, 'entry.js') },
    ...bundleOptions,
    bundle: true,
    format: 'esm',
    outdir: dir,
    loader: { '.css': 'css' },
    nodePaths: [join(here, '../../node_modules')],
    logLevel: 'warning',
  });
  await writeFile(
    join(dir, 'index.html'),
    '<!doctype html><html lang="tr"><head><meta charset="utf-8"><link rel="stylesheet" href="page.css"></head>' +
      '<body style="margin:0;height:100vh;display:flex;flex-direction:column">' +
      '<div id="views" style="flex:1;display:flex;flex-direction:column"><div class="list" style="flex:1"></div>' +
      '<div class="divider" hidden></div><div class="drawer" hidden></div></div>' +
      '<div id="toasts"></div><div id="transfers" hidden></div>' +
      '<script type="module" src="page.js"></script></body></html>',
  );

  // Module scripts do not load from file: addresses, so the page is served on loopback.
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const http = createHttpServer(async (req, res) => {
    const name = new URL(req.url, 'http://x').pathname.slice(1);
    try {
      const body = await readFile(join(dir, name.replace(/[/\\]/g, '')));
      res.writeHead(200, { 'content-type': types[name.slice(name.lastIndexOf('.'))] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
  const pageUrl = `http://127.0.0.1:${http.address().port}/index.html`;

  const port = await freePort();
  const driver = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x900x24', 'WebKitWebDriver', `--port=${port}`], {
    stdio: 'ignore',
    detached: true,
  });
  const base = `http://127.0.0.1:${port}`;
  let session;
  for (let i = 0; i < 100 && !session; i++) {
    try {
      session = await wd(base, 'POST', '/session', {
        capabilities: {
          alwaysMatch: {
            browserName: 'MiniBrowser',
            'webkitgtk:browserOptions': { binary: browser, args: ['--automation'] },
          },
        },
      });
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  if (!session) throw new Error('WebKitWebDriver did not start');
  const sid = session.sessionId;
  await wd(base, 'POST', `/session/${sid}/window/rect`, { width: 1000, height: 700 });
  await wd(base, 'POST', `/session/${sid}/url`, { url: pageUrl });

  const page = {
    /** Runs the body of an async function in the page and answers its result. */
    run: (body, ...args) => wd(base, 'POST', `/session/${sid}/execute/sync`, { script: `return (async () => { ${body} })();`, args }),
    async screenshot(file) {
      const png = await wd(base, 'GET', `/session/${sid}/screenshot`);
      await writeFile(file, Buffer.from(png, 'base64'));
    },
    async close() {
      await wd(base, 'DELETE', `/session/${sid}`).catch(() => {});
      // The driver alone is stopped: xvfb-run then stops its X server and removes its folder, which
      // it leaves behind when it is killed itself. The whole group goes only if that did not work.
      const exited = driver.exitCode !== null ? Promise.resolve(true)
        : new Promise((resolve) => driver.once('exit', () => resolve(true)));
      spawnSync('pkill', ['-TERM', '-P', String(driver.pid), '-x', 'WebKitWebDriver']);
      const done = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(false), 5000))]);
      if (!done) {
        try {
          process.kill(-driver.pid);
        } catch {
          // already gone
        }
      }
      http.close();
      await rm(dir, { recursive: true, force: true });
    },
  };
  for (let i = 0; i < 100; i++) {
    if (await page.run('return Boolean(window.mods);')) return page;
    await new Promise((r) => setTimeout(r, 50));
  }
  await page.close();
  throw new Error('the test page did not load');
}
