// The page by keyboard and mouse as a user drives it, in the light and the dark theme: Tab reaches
// every control of the home screen and of a tab, in order, each with a visible focus ring (the
// server card's edit and delete buttons and the delete bar's "Sil" among them); a dialog keeps the
// focus after a press on its backdrop, so Escape and Enter still work; the server form's checks
// speak Turkish; a long server name in a failed connect's notice stays on one line.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { clickAt, clickOn, focusWindow, focused, pressKeys, snap, startApp, typeText, until } from './webdriver.mjs';
import { appHome, cleanup, startSshd, storePassword, writeServers } from './peers.mjs';
import { makeFolder, removeFolder } from './tab.mjs';

after(cleanup);

// A port on loopback where nothing listens: connecting there fails at once.
const closedPort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const longName = `uzun-${'çok-uzun-bir-sunucu-adı-'.repeat(8)}son`;

/** Tab from the page's start: the focus stops, each with whether it shows a ring. */
async function tabStops(s, count) {
  await s.run(async () => {
    document.activeElement?.blur();
  });
  const stops = [];
  for (let i = 0; i < count; i += 1) {
    await pressKeys(s, 'Tab');
    stops.push(await focused(s));
  }
  return stops;
}

const dialogOpen = (s) => s.run(async () => !!document.querySelector('.modal-back'));
const focusInDialog = (s) => s.run(async () => !!document.activeElement?.closest('.modal'));
// A point on the backdrop, away from the dialog.
const backdropPoint = (s) =>
  s.run(async () => {
    const box = document.querySelector('.modal').getBoundingClientRect();
    return { x: Math.max(10, box.left / 2), y: box.bottom + 40 };
  });

for (const [theme, name] of [['Adwaita', 'light'], ['Adwaita:dark', 'dark']]) {
  test(`keyboard and dialogs (${name})`, { timeout: 240000 }, async () => {
    const sshd = await startSshd();
    const { home: appDir, configDir } = await appHome();
    const lab = randomUUID();
    const far = randomUUID();
    await writeServers(configDir, [
      { id: lab, name: 'lab', host: '127.0.0.1', port: sshd.port, user: sshd.user, auth: 'password' },
      { id: far, name: longName, host: '127.0.0.1', port: await closedPort(), user: sshd.user, auth: 'agent' },
    ]);
    await storePassword(lab, sshd.password);
    let app;
    let folder;
    try {
      app = await startApp({ env: { HOME: appDir, GTK_THEME: theme } });
      const s = app.session;
      await s.switchToLabel('main');
      await focusWindow(s);
      await until(s, () => document.querySelectorAll('#home-cards .card .dot').length === 2, [], 30000);

      // The home screen: sidebar, then the cards with their buttons, then the add card.
      const home = await tabStops(s, 16);
      assert.deepEqual(home.map((f) => f.what), [
        'button.side-title id=home-btn',
        'button.icon-btn id=check-update',
        'button.icon-btn id=add-server',
        'li.srv',
        'button.icon-btn data-edit',
        'button.icon-btn data-del',
        'li.srv',
        'button.icon-btn data-edit',
        'button.icon-btn data-del',
        'div.card',
        'button.icon-btn data-edit',
        'button.icon-btn data-del',
        'div.card',
        'button.icon-btn data-edit',
        'button.icon-btn data-del',
        'button.card data-add',
      ]);
      assert.deepEqual(home.filter((f) => !f.ring), [], 'every stop shows its focus ring');
      // Back to the first card's edit button for the picture.
      await pressKeys(s, 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab');
      assert.equal((await focused(s)).what, 'button.icon-btn data-edit');
      await snap(s, `keyboard-home-${name}`);

      // The server form: the web view's checks in Turkish, the form staying open.
      await clickOn(s, () => document.getElementById('add-server'));
      await until(s, () => document.activeElement?.name === 'name');
      await pressKeys(s, 'Enter');
      const hostCheck = await s.run(async () => {
        const form = document.querySelector('.modal form');
        return { message: form.elements.host.validationMessage, focus: document.activeElement.name };
      });
      assert.deepEqual(hostCheck, { message: 'Sunucu adresi gerekli.', focus: 'host' });
      await typeText(s, '127.0.0.1');
      for (const port of ['0', '70000']) {
        await clickOn(s, () => document.querySelector('.modal [name=port]'));
        await pressKeys(s, 'Control+a', 'Backspace');
        await typeText(s, port);
        await clickOn(s, () => document.querySelector('.modal [type=submit]'));
        const portCheck = await s.run(async () => ({
          message: document.querySelector('.modal [name=port]').validationMessage,
          open: !!document.querySelector('.modal'),
        }));
        assert.deepEqual(portCheck, { message: 'Port 1 ile 65535 arasında olmalı.', open: true }, port);
      }
      await snap(s, `keyboard-form-${name}`);
      const heights = await s.run(async () =>
        ['host', 'port', 'auth'].map((n) => Math.round(document.querySelector(`.modal [name=${n}]`).getBoundingClientRect().height)),
      );
      assert.deepEqual(heights, [28, 28, 28], 'the select is a field like the others');

      // A press on the backdrop keeps the focus in the dialog: Escape still closes it.
      const point = await backdropPoint(s);
      await clickAt(s, point.x, point.y);
      assert.equal(await dialogOpen(s), true, 'the backdrop does not close the dialog');
      assert.equal(await focusInDialog(s), true);
      await pressKeys(s, 'Escape');
      assert.equal(await dialogOpen(s), false);

      // A tab: the sidebar, the tab and its close button, then the view's toolbar, crumbs and list.
      await clickOn(s, (id) => document.querySelector(`#home-cards [data-id="${id}"] b`), [lab]);
      const userHome = `/home/${sshd.user}`;
      await until(s, (h) => document.querySelector('#views .view:not([hidden]) .crumbs button:last-of-type')?.dataset.path === h, [userHome], 30000);
      const inTab = await tabStops(s, 22);
      assert.deepEqual(inTab.map((f) => f.what), [
        'button.side-title id=home-btn',
        'button.icon-btn id=check-update',
        'button.icon-btn id=add-server',
        'li.srv',
        'button.icon-btn data-edit',
        'button.icon-btn data-del',
        'li.srv',
        'button.icon-btn data-edit',
        'button.icon-btn data-del',
        'div.tab',
        'button.icon-btn data-close',
        'button.icon-btn data-act=up',
        'button data-path=/',
        'button data-path=/home',
        `button data-path=${userHome}`,
        'button.icon-btn data-act=refresh',
        'button.btn data-act=mkdir',
        'button.btn data-act=upload',
        'button.icon-btn data-act=term',
        'button.c-name data-sort=name',
        'button.c-size data-sort=size',
        'button.c-mtime data-sort=mtime',
      ]);
      await pressKeys(s, 'Tab', 'Tab', 'Tab');
      assert.equal((await focused(s)).what, 'div.list-body');
      assert.deepEqual(inTab.filter((f) => !f.ring), []);

      // The delete bar by keyboard: to a folder by its path, a row, Delete, "Sil" focused with its
      // ring; Escape leaves it and deletes nothing.
      folder = await makeFolder(sshd.user, { 'a.txt': 'a', 'b.txt': 'b' });
      await pressKeys(s, 'Control+l');
      await typeText(s, folder);
      await pressKeys(s, 'Enter');
      await until(s, (dir) => document.querySelector('#views .view:not([hidden]) .crumbs button:last-of-type')?.dataset.path === dir, [folder], 15000);
      await pressKeys(s, 'Home', 'Delete');
      const sil = await focused(s);
      assert.deepEqual(sil, { what: 'button.btn data-confirm=yes', ring: true });
      await snap(s, `keyboard-delete-bar-${name}`);
      await pressKeys(s, 'Escape');
      assert.equal(await s.run(async () => document.querySelector('#views .view:not([hidden]) .confirm-bar').hidden), true);
      assert.ok(existsSync(join(folder, 'a.txt')));

      // A failed connect names the long server on one line; the tooltip has the whole name.
      await clickOn(s, (id) => document.querySelector(`#server-list [data-id="${id}"] .srv-name`), [far]);
      const toast = await until(s, () => {
        const t = document.querySelector('#toasts .toast');
        const bdi = t?.querySelector('bdi.name');
        if (!bdi) return null;
        const line = parseFloat(getComputedStyle(bdi).lineHeight) || 18;
        return { lines: Math.round(bdi.getBoundingClientRect().height / line), cut: bdi.scrollWidth > bdi.clientWidth, title: t.title };
      }, [], 30000);
      assert.equal(toast.lines, 1);
      assert.equal(toast.cut, true, 'the long name is cut');
      assert.ok(toast.title.includes(longName), toast.title);
      await snap(s, `keyboard-long-notice-${name}`);

      // The confirm dialog: after a press on the backdrop, Enter still answers its focused "Sil".
      await clickOn(s, () => document.getElementById('home-btn'));
      await clickOn(s, (id) => document.querySelector(`#home-cards [data-id="${id}"] [data-del]`), [far]);
      await until(s, () => document.activeElement?.matches('.modal [data-yes]'));
      const again = await backdropPoint(s);
      await clickAt(s, again.x, again.y);
      assert.equal(await focusInDialog(s), true);
      await pressKeys(s, 'Enter');
      await until(s, (id) => !document.querySelector(`#home-cards [data-id="${id}"]`), [far], 15000);
      assert.equal(await dialogOpen(s), false);
    } finally {
      await app?.stop();
      await sshd.stop();
      if (folder) await removeFolder(folder);
    }
  });
}
