// The updater from the page, against the loopback update server the test build points at
// (https://127.0.0.1:18443/updates/stable/latest.json, signed with build/updater-test/test.key).
// The app installs to a file of this test, named by BRACKMOOR_E2E_INSTALL_TARGET.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, readFile, writeFile, stat, rm } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startApp } from './webdriver.mjs';

const keys = join(dirname(dirname(process.env.BRACKMOOR_E2E_APP ?? '')), 'updater-test');
const serverScript = new URL('../fixtures/update_server.py', import.meta.url).pathname;
const platform = { x64: 'linux-x86_64', arm64: 'linux-aarch64' }[process.arch];
let app, server, site, target;
const oldBuild = '#!/bin/sh\necho old build\n';

async function startServer(root) {
  const child = spawn('/usr/bin/python3', [serverScript, root, join(keys, 'cert.pem'), join(keys, 'key.pem'), '18443'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`update server exited ${code}`)));
  });
  return child;
}

// Puts `bytes` on the server as `version`, signed by `secretKey`, and offers it.
async function publish(version, bytes, secretKey = join(keys, 'test.key')) {
  const file = join(site, `brackmoor-${version}`);
  await writeFile(file, bytes);
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', file, '-x', `${file}.minisig`, '-t', 'e2e build']);
  const signature = (await readFile(`${file}.minisig`)).toString('base64');
  const manifest = {
    version, notes: `Notes of ${version}.`, pub_date: '2025-06-01T12:00:00Z',
    platforms: { [platform]: { url: `https://127.0.0.1:18443/files/brackmoor-${version}`, signature } },
  };
  await writeFile(join(site, 'updates/stable/latest.json'), JSON.stringify(manifest));
}

before(async () => {
  site = await mkdtemp(join(tmpdir(), 'bm-e2e-updates-'));
  await mkdir(join(site, 'updates/stable'), { recursive: true });
  target = join(site, 'installed', 'brackmoor');
  await mkdir(dirname(target));
  await writeFile(target, oldBuild, { mode: 0o755 });
  server = await startServer(site);
  process.env.BRACKMOOR_E2E_INSTALL_TARGET = target;
  app = await startApp();
  await app.session.switchToLabel('main');
});
after(async () => {
  await app?.stop();
  server?.kill();
  if (site) await rm(site, { recursive: true, force: true });
});

// check → offer, download with events, install; answers what the page saw.
function checkDownloadInstall(s) {
  return s.run(async () => {
    const { updater } = window.__BRACKMOOR_SHELL__;
    const out = {};
    const update = await updater.check({ timeout: 30000 });
    if (!update) return { offer: null };
    out.offer = { version: update.version, currentVersion: update.currentVersion, body: update.body, date: update.date };
    const events = [];
    out.download = await update.download((e) => events.push(e), { timeout: 60000 }).then(() => 'ok', (e) => e);
    out.events = events;
    out.install = await update.install().then(() => 'ok', (e) => e);
    out.closed = await update.close().then(() => 'ok', (e) => e);
    out.afterClose = await update.install().then(() => 'ok', (e) => e);
    return out;
  });
}

test('a signed newer build is offered, downloaded with progress and installed', async () => {
  const build = randomBytes(300_000);
  await publish('0.2.0', build);
  const out = await checkDownloadInstall(app.session);
  assert.deepEqual(out.offer, { version: '0.2.0', currentVersion: '0.1.0', body: 'Notes of 0.2.0.', date: '2025-06-01T12:00:00Z' });
  assert.equal(out.download, 'ok');
  const [first, ...rest] = out.events;
  const last = rest.pop();
  assert.deepEqual(first, { event: 'Started', data: { contentLength: build.length } });
  assert.deepEqual(last, { event: 'Finished' });
  assert.ok(rest.length > 1, 'several chunks');
  assert.ok(rest.every((e) => e.event === 'Progress' && e.data.chunkLength > 0));
  assert.equal(rest.reduce((n, e) => n + e.data.chunkLength, 0), build.length);
  assert.equal(out.install, 'ok');
  assert.deepEqual(await readFile(target), build);
  assert.equal((await stat(target)).mode & 0o777, 0o755);
  assert.equal(out.closed, 'ok');
  assert.match(out.afterClose, /update not found/);
});

test('a build signed by another key is never installed, and nothing is offered when current', async () => {
  await writeFile(target, oldBuild, { mode: 0o755 });
  const other = await mkdtemp(join(tmpdir(), 'bm-e2e-key-'));
  execFileSync('minisign', ['-G', '-W', '-p', join(other, 'k.pub'), '-s', join(other, 'k.key')]);
  await publish('0.3.0', randomBytes(50_000), join(other, 'k.key'));
  const out = await checkDownloadInstall(app.session);
  await rm(other, { recursive: true, force: true });
  assert.equal(out.offer.version, '0.3.0');
  assert.match(out.download, /update is signed by key /);
  assert.match(out.install, /has not been downloaded/);
  assert.equal(await readFile(target, 'utf8'), oldBuild);

  await publish('0.1.0', randomBytes(1000));
  assert.deepEqual(await checkDownloadInstall(app.session), { offer: null });
});
