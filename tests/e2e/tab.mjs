// A connection tab against a real sshd, for the page's file and terminal tests: the sshd (with SFTP
// or without), one saved server with its password in the keyring, the app with a private HOME, the
// tab opened from the server's card, and a fixture folder owned by the test user. Also the page-side
// probes those tests share.
import { execFile } from 'node:child_process';
import { chmod, mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { startApp, until } from './webdriver.mjs';
import { appHome, startSshd, storePassword, writeServers } from './peers.mjs';

const run = promisify(execFile);

/**
 * Builds a folder from `tree` (name → string or bytes for a file, object for a folder, { link } for a
 * symbolic link), gives it to `user` and resolves to its path. The sshd runs on this machine, so the
 * tests read what the page did straight from the disk.
 */
export async function makeFolder(user, tree) {
  const root = await mkdtemp(join(tmpdir(), 'bm-e2e-tree-'));
  const build = async (dir, entries) => {
    for (const [name, value] of Object.entries(entries)) {
      const path = join(dir, name);
      await mkdir(dirname(path), { recursive: true });
      if (typeof value === 'string' || value instanceof Uint8Array) await writeFile(path, value);
      else if (value.link !== undefined) await symlink(value.link, path);
      else {
        await mkdir(path, { recursive: true });
        await build(path, value);
      }
    }
  };
  await build(root, tree);
  await chmod(root, 0o755);
  await run('chown', ['-R', user, root]);
  return root;
}

/**
 * Runs `fn({ s, sshd, home })` with a tab open on a fresh sshd (`sftp` false: shell mode) and the
 * view showing the test user's home; everything started is stopped afterwards.
 */
export async function withTab({ sftp = true, theme = 'Adwaita' } = {}, fn) {
  const sshd = await startSshd({ sftp });
  const { home: appHomeDir, configDir } = await appHome();
  const id = randomUUID();
  await writeServers(configDir, [{ id, name: 'lab', host: '127.0.0.1', port: sshd.port, user: sshd.user, auth: 'password' }]);
  await storePassword(id, sshd.password);
  let app;
  try {
    app = await startApp({ env: { HOME: appHomeDir, GTK_THEME: theme } });
    const s = app.session;
    await s.switchToLabel('main');
    await until(s, (id) => {
      const card = document.querySelector(`#home-cards [data-id="${id}"]`);
      if (!card) return false;
      card.click();
      return true;
    }, [id], 15000);
    const home = `/home/${sshd.user}`;
    await until(s, (home) => document.querySelector('#views .view:not([hidden]) .crumbs button:last-of-type')?.dataset.path === home, [home], 30000);
    await fn({ s, sshd, home });
  } finally {
    await app?.stop();
    await sshd.stop();
  }
}

export const removeFolder = (path) => rm(path, { recursive: true, force: true });

/** The shown view: its folder, row names in order, selected names, cursor row, status, buttons. */
export const viewState = (s) =>
  s.run(async () => {
    const view = [...document.querySelectorAll('#views .view')].find((v) => !v.hidden);
    const rows = [...view.querySelectorAll('.rows .row')].sort((a, b) => a.dataset.i - b.dataset.i);
    const button = (act) => !view.querySelector(`[data-act="${act}"]`).disabled;
    return {
      cwd: view.querySelector('.crumbs button:last-of-type').dataset.path,
      names: rows.map((r) => r.querySelector('.c-name').textContent),
      sel: rows.filter((r) => r.classList.contains('sel')).map((r) => r.querySelector('.c-name').textContent),
      cur: rows.find((r) => r.classList.contains('cur'))?.querySelector('.c-name').textContent ?? null,
      status: view.querySelector('.statusbar').textContent,
      back: button('back'),
      fwd: button('fwd'),
      up: button('up'),
    };
  });

/** Waits until the shown view lists `cwd` and `check(names)` (source, in the page) holds. */
export const viewAt = (s, cwd, check = '() => true') =>
  until(s, (cwd, check) => {
    const view = [...document.querySelectorAll('#views .view')].find((v) => !v.hidden);
    if (view?.querySelector('.crumbs button:last-of-type')?.dataset.path !== cwd) return false;
    const names = [...view.querySelectorAll('.rows .row .c-name')].map((e) => e.textContent);
    return (0, eval)(`(${check})`)(names);
  }, [cwd, String(check)], 15000).then(() => viewState(s));

/** A key pressed on the shown view's list (mod is Ctrl here). */
/** Types a path into the shown view's path field and presses Enter. */
export const typePath = (s, text) =>
  s.run(async (text) => {
    const view = document.querySelector('#views .view:not([hidden])');
    view.querySelector('.pathbar').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    const input = view.querySelector('.path-input');
    if (input.hidden) throw new Error('the path field did not open');
    input.value = text;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  }, text);

export const pressKey = (s, key, { ctrl = false, shift = false, alt = false, code } = {}) =>
  s.run(async (key, ctrl, shift, alt, code) => {
    const body = document.querySelector('#views .view:not([hidden]) .list-body');
    body.focus();
    body.dispatchEvent(new KeyboardEvent('keydown', { key, code: code ?? '', ctrlKey: ctrl, shiftKey: shift, altKey: alt, bubbles: true, cancelable: true }));
  }, key, ctrl, shift, alt, code ?? null);

/** A press of the left button on the named row (selects it alone). */
export const clickRow = (s, name) =>
  s.run(async (name) => {
    const view = document.querySelector('#views .view:not([hidden])');
    const row = [...view.querySelectorAll('.rows .row')].find((r) => r.querySelector('.c-name').textContent === name);
    if (!row) throw new Error(`no row ${name}`);
    row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1 }));
    window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
    return row.className;
  }, name);

/** Opens the row's menu (or the background's, name null) and clicks the entry labelled `label`. */
export const menuEntry = (s, name, label) =>
  s.run(async (name, label) => {
    const view = document.querySelector('#views .view:not([hidden])');
    const target = name === null
      ? view.querySelector('.list-body')
      : [...view.querySelectorAll('.rows .row')].find((r) => r.querySelector('.c-name').textContent === name);
    if (!target) throw new Error(`no row ${name}`);
    const box = target.getBoundingClientRect();
    const at = { clientX: box.left + 20, clientY: name === null ? box.bottom - 5 : box.top + 5 };
    if (name !== null) target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, ...at }));
    target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, ...at }));
    const item = [...document.querySelectorAll('.menu .menu-item')].find((b) => b.firstChild.textContent === label);
    if (!item) throw new Error(`no menu entry ${label}`);
    if (item.disabled) throw new Error(`menu entry ${label} is disabled`);
    item.click();
  }, name, label);

/** Types `text` into the open inline name editor and presses Enter. */
export const typeName = (s, text) =>
  until(s, (text) => {
    const input = document.querySelector('#views .view:not([hidden]) .inline-edit');
    if (!input) return false;
    input.value = text;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    return true;
  }, [text]);

/** The texts of the notices shown now. */
export const notices = (s) => s.run(async () => [...document.querySelectorAll('#toasts .toast span')].map((t) => t.textContent));
