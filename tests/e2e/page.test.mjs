// The page in the real app: the static layout, the theme following the system's appearance, the
// version line, the server form's checks, notices and the manual update check. Each theme runs the
// app afresh (GTK_THEME picks the appearance) and leaves screenshots in tests/output/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from './webdriver.mjs';

// The web view paints a moment after the DOM changes; a screenshot taken at once shows the old frame.
async function snap(s, name) {
  await sleep(400);
  await s.screenshot(name);
}

async function withApp(theme, fn) {
  const saved = process.env.GTK_THEME;
  process.env.GTK_THEME = theme;
  const app = await startApp();
  try {
    await app.session.switchToLabel('main');
    await fn(app.session);
  } finally {
    await app.stop();
    if (saved === undefined) delete process.env.GTK_THEME;
    else process.env.GTK_THEME = saved;
  }
}

// Waits in the page until `probe` (source of a function returning a value or null) gives a value.
async function until(s, probe, ...args) {
  for (let i = 0; i < 100; i++) {
    const value = await s.run(async (src, rest) => (0, eval)(`(${src})`)(...rest), String(probe), args);
    if (value !== null && value !== undefined && value !== false) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${probe}`);
}

for (const [theme, name, background] of [
  ['Adwaita', 'light', 'rgb(255, 255, 255)'],
  ['Adwaita:dark', 'dark', 'rgb(30, 30, 30)'],
]) {
  test(`the page in the ${name} theme`, async () => {
    await withApp(theme, async (s) => {
      const home = await until(s, () => {
        const version = document.getElementById('side-version').textContent;
        if (!version) return null;
        return {
          lang: document.documentElement.lang,
          title: document.title,
          version,
          bg: getComputedStyle(document.body).backgroundColor,
          drawerBg: (() => {
            const d = document.createElement('div');
            d.className = 'drawer';
            document.body.append(d);
            const c = getComputedStyle(d).backgroundColor;
            d.remove();
            return c;
          })(),
          ids: ['home-btn', 'check-update', 'add-server', 'server-list', 'side-version', 'update-bar', 'tabs',
            'home', 'home-cards', 'views', 'toasts', 'transfers'].filter((id) => !document.getElementById(id)),
          hidden: ['update-bar', 'tabs', 'transfers'].map((id) => document.getElementById(id).hidden),
          cards: [...document.querySelectorAll('#home-cards > *')].map((c) => c.className),
        };
      });
      assert.deepEqual(
        { lang: home.lang, title: home.title, version: home.version, missing: home.ids, hidden: home.hidden },
        { lang: 'tr', title: 'Brackmoor', version: 'v0.1.0', missing: [], hidden: [true, true, true] },
      );
      assert.equal(home.bg, background);
      // Dark in both themes, and in the dark one darker than the page, so the two stay apart.
      assert.equal(home.drawerBg, name === 'dark' ? 'rgb(18, 18, 19)' : 'rgb(30, 30, 30)', 'the terminal drawer stays dark');
      assert.notEqual(home.drawerBg, home.bg);
      assert.equal(home.cards.at(-1), 'card add-card');
      await snap(s, `page-home-${name}`);

      // A right-click on the add card opens no menu.
      const menus = await s.run(async () => {
        const add = document.querySelector('[data-add]');
        add.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }));
        return document.querySelectorAll('.menu').length;
      });
      assert.equal(menus, 0);

      // The add form: heading, focus on the name, the key section only for key files.
      const form = await s.run(async () => {
        document.getElementById('add-server').click();
        const modal = document.querySelector('.modal');
        const f = modal.querySelector('form');
        const shown = () => [...f.querySelectorAll('[data-auth]')].filter((e) => !e.hidden).map((e) => e.dataset.auth);
        const first = shown();
        f.elements.auth.value = 'key';
        f.elements.auth.dispatchEvent(new Event('change'));
        const afterKey = shown();
        f.elements.auth.value = 'password';
        f.elements.auth.dispatchEvent(new Event('change'));
        return {
          heading: modal.querySelector('h2').textContent,
          focused: document.activeElement.name,
          port: f.elements.port.value,
          first,
          afterKey,
        };
      });
      assert.deepEqual(form, { heading: 'Sunucu ekle', focused: 'name', port: '22', first: ['password'], afterKey: ['key'] });
      await s.run(async () => {
        const f = document.querySelector('.modal form');
        f.elements.name.value = '<b>web & co</b>';
        f.elements.host.value = '192.168.1.10';
        f.elements.user.value = 'deploy';
      });
      await snap(s, `page-form-${name}`);

      // A host of spaces passes the field's own check but not the page's.
      const refused = await s.run(async () => {
        const f = document.querySelector('.modal form');
        f.elements.host.value = '   ';
        f.requestSubmit();
        const toasts = [...document.querySelectorAll('#toasts .toast span')].map((t) => t.textContent);
        return { newest: toasts.at(-1), open: !!document.querySelector('.modal') };
      });
      assert.deepEqual(refused, { newest: 'Sunucu, port ve kullanıcı gerekli.', open: true });

      // Escape inside the dialog closes it without saving.
      const closed = await s.run(async () => {
        document.querySelector('.modal input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return !document.querySelector('.modal-back');
      });
      assert.equal(closed, true);

      // A manual check reports the updater's failure as a notice.
      await s.run(async () => {
        for (const t of document.querySelectorAll('.toast')) t.remove();
        document.getElementById('check-update').click();
      });
      const notice = await until(s, () => document.querySelector('#toasts .toast span')?.textContent ?? null);
      assert.match(notice, /^Güncelleme denetlenemedi: /);
    });
  });
}
