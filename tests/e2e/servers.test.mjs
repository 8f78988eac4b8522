// The page against real peers: servers added, edited and deleted through the form (passwords in the
// private keyring, never in servers.json), status cards fed by a real sshd with a fake journal,
// connecting, the tab and its close (the backend forgets the session), a refused password, and a
// second window opened at a server and folder. Every test starts its own sshd and its own app with
// a private HOME, so none depends on another.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { snap, startApp, until } from './webdriver.mjs';
import {
  appHome,
  cleanup,
  fakeLogs,
  lookupPassword,
  readServersFile,
  startSshd,
  storePassword,
  writeServers,
} from './peers.mjs';

after(cleanup);

const themes = [
  ['Adwaita', 'light'],
  ['Adwaita:dark', 'dark'],
];

// In a saved server of withPeers: the test user's real password, which the sshd helper tells.
const USER_PASSWORD = Symbol('the test user password');

// Starts sshd and the app; `servers` (records without port, which is the sshd's) are saved first,
// each with its `password` in the keyring. Everything started is stopped when `fn` ends.
async function withPeers({ theme = 'Adwaita', fakeBin, servers = [] }, fn) {
  const sshd = await startSshd({ fakeBin });
  const { home, configDir } = await appHome();
  const records = servers.map(({ password, ...r }) => ({ host: '127.0.0.1', port: sshd.port, user: sshd.user, auth: 'password', ...r }));
  if (records.length) await writeServers(configDir, records);
  for (const [i, { password }] of servers.entries()) {
    if (password !== undefined) await storePassword(records[i].id, password === USER_PASSWORD ? sshd.password : password);
  }
  let app;
  try {
    app = await startApp({ env: { HOME: home, GTK_THEME: theme } });
    await app.session.switchToLabel('main');
    await fn({ s: app.session, sshd, configDir });
  } finally {
    await app?.stop();
    await sshd.stop();
  }
}

// Records every command's name and answer in the page, so a test can learn the session id that
// ssh_connect answered and ask the backend about it later.
async function tapCommands(s) {
  await s.run(async () => {
    const handler = window.webkit.messageHandlers.brackmoor;
    const post = handler.postMessage.bind(handler);
    const names = new Map();
    window.__e2eAnswers = [];
    handler.postMessage = (text) => {
      const message = JSON.parse(text);
      if (message.cmd) names.set(message.id, message.cmd);
      return post(text);
    };
    const deliver = window.__BRACKMOOR__.deliver;
    // A delivery is the JSON text of its items.
    window.__BRACKMOOR__.deliver = (text) => {
      for (const item of JSON.parse(text)) {
        if (item.k === 'answer' && names.has(item.id)) {
          window.__e2eAnswers.push({ cmd: names.get(item.id), ok: item.ok, value: item.value, error: item.error });
        }
      }
      return deliver(text);
    };
  });
}

const lastAnswer = (s, cmd) =>
  until(s, (cmd) => window.__e2eAnswers.filter((a) => a.cmd === cmd).at(-1) ?? null, [cmd]);

// What the page shows of one server: its card's dot, status line and title, the sidebar entry.
const cardOf = (s, name) =>
  s.run(async (name) => {
    const card = [...document.querySelectorAll('#home-cards .card[data-id]')].find((c) => c.querySelector('b').textContent === name);
    if (!card) return null;
    const status = card.querySelector('.card-status');
    return {
      id: card.dataset.id,
      dot: card.querySelector('.dot')?.className ?? 'loading',
      status: status.textContent,
      title: status.querySelector('[title]')?.title ?? null,
      sidebar: [...document.querySelectorAll('#server-list .srv .srv-name')].map((e) => e.textContent),
    };
  }, name);

// Waits until the probe of the named server has answered (its card shows a dot, not the spinner).
const probed = (s, name) =>
  until(s, (name) => {
    const card = [...document.querySelectorAll('#home-cards .card[data-id]')].find((c) => c.querySelector('b').textContent === name);
    return !!card?.querySelector('.dot');
  }, [name], 30000).then(() => cardOf(s, name));

// Fills the open server form and submits it.
const submitForm = (s, fields) =>
  s.run(async (fields) => {
    const form = document.querySelector('.modal form');
    for (const [name, value] of Object.entries(fields)) {
      form.elements[name].value = value;
      form.elements[name].dispatchEvent(new Event('change'));
    }
    form.requestSubmit();
  }, fields);

const formClosed = (s) => until(s, () => !document.querySelector('.modal-back'));

// The shown tab and its view: tab names, the folder the view lists, the names of its rows.
const shownView = (s) =>
  s.run(async () => {
    const view = [...document.querySelectorAll('#views .view')].find((v) => !v.hidden);
    if (!view) return null;
    const crumbs = [...view.querySelectorAll('.crumbs button')];
    return {
      tabs: [...document.querySelectorAll('#tabs .tab')].map((t) => ({ name: t.textContent, active: t.classList.contains('active') })),
      strip: !document.getElementById('tabs').hidden,
      home: !document.getElementById('home').hidden,
      cwd: crumbs.at(-1)?.dataset.path ?? null,
      rows: view.querySelector('.rows').textContent,
    };
  });


// Whether this build has the file commands (a tab lists its folder only with them).
const fileCommandsBuilt = (s) =>
  s.run(async () => window.__BRACKMOOR_SHELL__.invoke('fs_list', { sessionId: 'none', path: '/' }).then(
    () => true,
    (error) => !String(error).endsWith('is not implemented yet'),
  ));

const exec = (s, sessionId, cmd) =>
  s.run(async (sessionId, cmd) => window.__BRACKMOOR_SHELL__.invoke('ssh_exec', { sessionId, cmd }).then(
    (out) => ({ out }),
    (error) => ({ error: String(error) }),
  ), sessionId, cmd);

test('a server added with the form goes online with its journal kills, then is edited and deleted', async () => {
  const fakeBin = await fakeLogs({
    journal: 'boot\nkernel: Out of memory: Killed process 42 (java)\nMemory cgroup out of memory: Killed process 7 (node)\n',
    ring: 'kernel: Out of memory: only in the ring buffer\n',
  });
  await withPeers({ fakeBin }, async ({ s, sshd, configDir }) => {
    await s.run(async () => document.getElementById('add-server').click());
    await submitForm(s, { name: 'web <1>', host: '127.0.0.1', port: String(sshd.port), user: sshd.user, password: sshd.password });
    await formClosed(s);

    const added = await probed(s, 'web <1>');
    assert.deepEqual(
      { dot: added.dot, status: added.status, sidebar: added.sidebar },
      { dot: 'dot on', status: 'OOM 2 (son: Memory cgroup out of memory: Killed process 7 (node))', sidebar: ['web <1>'] },
    );
    const file = await readServersFile(configDir);
    assert.deepEqual(JSON.parse(file), [
      { id: added.id, name: 'web <1>', host: '127.0.0.1', port: sshd.port, user: sshd.user, auth: 'password' },
    ]);
    assert.ok(!file.includes(sshd.password), 'the password stays out of servers.json');
    assert.equal(await lookupPassword(added.id), sshd.password);
    await snap(s, 'servers-home-oom');

    // An edit with the password field left empty keeps the stored password.
    await s.run(async (id) => document.querySelector(`#home-cards [data-id="${id}"] [data-edit]`).click(), added.id);
    const form = await s.run(async () => {
      const f = document.querySelector('.modal form');
      return { heading: document.querySelector('.modal h2').textContent, host: f.elements.host.value, password: f.elements.password.value };
    });
    assert.deepEqual(form, { heading: 'Sunucuyu düzenle', host: '127.0.0.1', password: '' });
    await submitForm(s, { name: 'web-2' });
    await formClosed(s);
    const renamed = await probed(s, 'web-2');
    assert.deepEqual({ id: renamed.id, dot: renamed.dot, status: renamed.status }, { id: added.id, dot: 'dot on', status: 'OOM 2 (son: Memory cgroup out of memory: Killed process 7 (node))' });
    assert.equal(JSON.parse(await readServersFile(configDir))[0].name, 'web-2');
    assert.equal(await lookupPassword(added.id), sshd.password);

    // A typed password replaces the stored one, and the probe after the save meets the refusal.
    await s.run(async (id) => document.querySelector(`#home-cards [data-id="${id}"] [data-edit]`).click(), added.id);
    await submitForm(s, { password: 'not-the-password' });
    await formClosed(s);
    const refused = await probed(s, 'web-2');
    assert.deepEqual({ dot: refused.dot, status: refused.status, title: refused.title }, { dot: 'dot on', status: 'bilinmiyor', title: 'authentication failed' });
    assert.equal(await lookupPassword(added.id), 'not-the-password');

    // Deleting asks first; it removes the card, the record and the keyring item.
    await s.run(async (id) => document.querySelector(`#home-cards [data-id="${id}"] [data-del]`).click(), added.id);
    const question = await until(s, () => document.querySelector('.modal .modal-text')?.textContent ?? null);
    assert.equal(question, '"web-2" sunucusu silinsin mi?');
    await s.run(async () => document.querySelector('.modal [data-yes]').click());
    await until(s, () => !document.querySelector('#home-cards .card[data-id]'));
    assert.deepEqual(JSON.parse(await readServersFile(configDir)), []);
    assert.equal(await lookupPassword(added.id), null);
  });
});

for (const [theme, name] of themes) {
  test(`connecting opens a tab, closing it disconnects the session (${name} theme)`, async () => {
    const id = randomUUID();
    const fakeBin = await fakeLogs({ journal: 'quiet\n', ring: null });
    await withPeers({ theme, fakeBin, servers: [{ id, name: 'lab', password: USER_PASSWORD }] }, async ({ s, sshd }) => {
      const card = await probed(s, 'lab');
      assert.deepEqual({ dot: card.dot, status: card.status }, { dot: 'dot on', status: 'OOM yok' });
      await snap(s, `servers-home-${name}`);
      await s.run(async (id) => document.querySelector(`#home-cards [data-id="${id}"] [data-edit]`).click(), id);
      await snap(s, `servers-form-${name}`);
      await s.run(async () => document.querySelector('.modal [data-cancel]').click());

      await tapCommands(s);
      await s.run(async (id) => document.querySelector(`#home-cards [data-id="${id}"]`).click(), id);
      await until(s, () => !!document.querySelector('#views .view:not([hidden])'), [], 30000);
      const view = await shownView(s);
      assert.deepEqual(
        { tabs: view.tabs, strip: view.strip, home: view.home },
        { tabs: [{ name: 'lab', active: true }], strip: true, home: false },
      );
      if (await fileCommandsBuilt(s)) {
        assert.equal(await until(s, () => document.querySelector('#views .view:not([hidden]) .crumbs button:last-of-type')?.dataset.path ?? null),
          `/home/${sshd.user}`);
      }
      const connect = await lastAnswer(s, 'ssh_connect');
      assert.equal(connect.ok, true);
      const sessionId = connect.value;
      assert.deepEqual(await exec(s, sessionId, 'echo alive'), { out: 'alive\n' });
      await snap(s, `servers-tab-${name}`);

      await s.run(async () =>
        document.querySelector('#tabs .tab [data-close]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })));
      const closed = await until(s, () => (document.getElementById('tabs').hidden ? {
        home: !document.getElementById('home').hidden,
        views: document.querySelectorAll('#views .view').length,
      } : null));
      assert.deepEqual(closed, { home: true, views: 0 });
      // The page does not wait for ssh_disconnect; the backend answers once the session is gone.
      const gone = await until(s, async (sessionId) => {
        const error = await window.__BRACKMOOR_SHELL__.invoke('ssh_exec', { sessionId, cmd: 'true' }).then(() => null, String);
        return error;
      }, [sessionId]);
      assert.equal(gone, 'session not found (disconnected?)');
    });
  });
}

test('a server that refuses the password shows the backend message', async () => {
  const id = randomUUID();
  await withPeers({ servers: [{ id, name: 'locked', password: 'wrong password' }] }, async ({ s }) => {
    await probed(s, 'locked');
    await s.run(async (id) => document.querySelector(`#home-cards [data-id="${id}"]`).click(), id);
    const notice = await until(s, () =>
      [...document.querySelectorAll('#toasts .toast span')].map((t) => t.textContent).find((t) => t.startsWith('locked: ')) ?? null,
    [], 30000);
    assert.equal(notice, 'locked: authentication failed');
    const after = await s.run(async () => ({
      views: document.querySelectorAll('#views .view').length,
      strip: !document.getElementById('tabs').hidden,
      status: document.querySelector('#home-cards .card-status').textContent,
    }));
    assert.deepEqual(after, { views: 0, strip: false, status: 'bilinmiyor' });
  });
});

test('a second window opened at a server and folder connects there', async (t) => {
  const id = randomUUID();
  const folder = await mkdtemp(join(tmpdir(), 'bm-e2e-folder-'));
  try {
    await chmod(folder, 0o755);
    await writeFile(join(folder, 'marker-e2e.txt'), 'here\n');
    await chmod(join(folder, 'marker-e2e.txt'), 0o644);
    await withPeers({ servers: [{ id, name: 'twin', password: USER_PASSWORD }] }, async ({ s }) => {
      // The address as the page writes it for a new window (label, query and size alike).
      const label = `w-${Date.now()}-0`;
      await s.run(async (label, id, folder) => {
        const url = `index.html?${new URLSearchParams({ server: id, path: folder })}`;
        await window.__BRACKMOOR_SHELL__.createWindow(label, { url, title: 'Brackmoor', width: 1200, height: 760, x: 40, y: 40 });
      }, label, id, folder);
      await s.switchToLabel(label);
      await until(s, () => !!document.querySelector('#views .view:not([hidden])'), [], 30000);
      const view = await shownView(s);
      assert.deepEqual({ tabs: view.tabs, home: view.home }, { tabs: [{ name: 'twin', active: true }], home: false });
      if (!(await fileCommandsBuilt(s))) return t.skip('connected; the folder is not checked: fs_list is not built here');
      await until(s, (folder) => document.querySelector('#views .view:not([hidden]) .crumbs button:last-of-type')?.dataset.path === folder &&
        document.querySelector('#views .view:not([hidden]) .rows').textContent.includes('marker-e2e.txt'), [folder], 30000);
      await snap(s, 'servers-second-window');
    });
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
});
