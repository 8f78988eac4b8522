// The updater from the page, against the loopback update server the test build points at
// (https://127.0.0.1:PORT/updates/stable/latest.json, signed with build/updater-test/test.key; the
// build's endpoint comes in BRACKMOOR_E2E_UPDATE_ENDPOINT, its port is one per build tree).
// The app installs to a file of this test, named by BRACKMOOR_E2E_INSTALL_TARGET.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, readFile, writeFile, stat, rm } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { evaluate, snap, startApp, until } from './webdriver.mjs';

const keys = join(dirname(dirname(process.env.BRACKMOOR_E2E_APP ?? '')), 'updater-test');
const serverScript = new URL('../fixtures/update_server.py', import.meta.url).pathname;
const updatePort = new URL(process.env.BRACKMOOR_E2E_UPDATE_ENDPOINT ?? '').port;
const platform = { x64: 'linux-x86_64', arm64: 'linux-aarch64' }[process.arch];
let app, server, site, target;
const oldBuild = '#!/bin/sh\necho old build\n';

async function startServer(root) {
  const child = spawn('/usr/bin/python3', [serverScript, root, join(keys, 'cert.pem'), join(keys, 'key.pem'), updatePort],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`update server exited ${code}`)));
  });
  return child;
}

// Puts `bytes` on the server as `version`, signed by `secretKey` as a release is (the version in the
// trusted comment), and offers it.
async function publish(version, bytes, secretKey = join(keys, 'test.key')) {
  const file = join(site, `brackmoor-${version}`);
  await writeFile(file, bytes);
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', file, '-x', `${file}.minisig`, '-t', `version:${version}`]);
  const signature = (await readFile(`${file}.minisig`)).toString('base64');
  const manifest = {
    version, notes: `Notes of ${version}.`, pub_date: '2025-06-01T12:00:00Z',
    platforms: { [platform]: { url: `https://127.0.0.1:${updatePort}/files/brackmoor-${version}`, signature } },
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

// In the page: what the update bar shows (its text and the actions of its buttons), null when hidden.
const barShown = () => {
  const el = document.getElementById('update-bar');
  return el.hidden ? null : { text: el.querySelector('span').textContent, acts: [...el.querySelectorAll('[data-act]')].map((b) => b.dataset.act) };
};
const barText = () => {
  const el = document.getElementById('update-bar');
  return el.hidden ? null : el.querySelector('span').textContent;
};

async function reloadPage(s) {
  await s.run(async () => {
    setTimeout(() => location.reload(), 0);
  });
  await sleep(300);
  await until(s, () => document.readyState === 'complete' && !!document.getElementById('side-version').textContent);
  return Date.now();
}

test('the update bar: offer, notes, download progress, restart offer, and a skip the silent checks remember', async () => {
  const s = app.session;
  await writeFile(target, oldBuild, { mode: 0o755 });
  const build = randomBytes(2_000_000);
  await publish('0.2.0', build);
  await reloadPage(s);
  await s.run(async () => localStorage.removeItem('brackmoor.update.skip'));

  // A manual check offers the build; the notes are the manifest's.
  await s.run(async () => document.getElementById('check-update').click());
  assert.deepEqual(await until(s, barShown), { text: 'Brackmoor 0.2.0 hazır', acts: ['install', 'notes', 'skip'] });
  await s.run(async () => document.querySelector('#update-bar [data-act="notes"]').click());
  assert.equal(await until(s, () => document.querySelector('.modal .notes')?.textContent ?? null), 'Notes of 0.2.0.');
  await s.run(async () => document.querySelector('.modal [data-close]').click());
  await snap(s, 'update-bar-offer');

  // Installing: every state of the bar on the way, ending in the restart offer (not taken here:
  // a restart would end the automation session).
  await s.run(async () => {
    const el = document.getElementById('update-bar');
    window.__barStates = [];
    new MutationObserver(() => {
      const text = el.querySelector('span')?.textContent;
      if (text && window.__barStates.at(-1) !== text) window.__barStates.push(text);
    }).observe(el, { childList: true, subtree: true });
    el.querySelector('[data-act="install"]').click();
  });
  await until(s, () => !!document.querySelector('#update-bar [data-act="restart"]'), [], 60000);
  const states = await s.run(async () => window.__barStates);
  assert.equal(states[0], 'İndiriliyor…');
  assert.equal(states.at(-1), 'Brackmoor 0.2.0 kuruldu');
  const percents = states.slice(1, -1).map((t) => Number(/^İndiriliyor %(\d+)$/.exec(t)?.[1]));
  assert.ok(percents.length >= 2, `progress shown on the way: ${states}`);
  assert.ok(percents.every((p, i) => Number.isInteger(p) && p > 0 && (i === 0 || p > percents[i - 1])), `rising percentages: ${states}`);
  assert.equal(percents.at(-1), 100);
  assert.deepEqual(await readFile(target), build);
  await snap(s, 'update-bar-installed');

  // A fresh page: the main window's silent check offers the build; "Atla" stores the skip.
  let start = await reloadPage(s);
  assert.deepEqual(await until(s, barText, [], 20000), 'Brackmoor 0.2.0 hazır');
  const firstCheck = Date.now() - start;
  await s.run(async () => document.querySelector('#update-bar [data-act="skip"]').click());
  assert.deepEqual(
    await s.run(async () => ({ hidden: document.getElementById('update-bar').hidden, skip: localStorage.getItem('brackmoor.update.skip') })),
    { hidden: true, skip: '0.2.0' },
  );

  // After a reload the silent check stays quiet about 0.2.0; a manual check offers it again.
  await reloadPage(s);
  await sleep(Math.max(5000, 2 * firstCheck));
  assert.equal(await evaluate(s, barShown), null);
  await s.run(async () => document.getElementById('check-update').click());
  assert.equal(await until(s, barText), 'Brackmoor 0.2.0 hazır');

  // A newer version than the skipped one is offered by the silent check.
  await publish('0.2.1', randomBytes(1000));
  start = await reloadPage(s);
  assert.equal(await until(s, barText, [], 20000), 'Brackmoor 0.2.1 hazır');
  await s.run(async () => localStorage.removeItem('brackmoor.update.skip'));
});
