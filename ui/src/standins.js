// STAND-INS, to be dropped once the modules they stand for are merged:
// - the bridge to the desktop shell (ui/src/bridge.js),
// - notices, menus and dialogs (ui/src/notices.js),
// - the terminal drawer, the transfers panel and the cross-window drag.
// Each keeps the interface the file view calls, and nothing more. The bridge half talks to
// the shell object the desktop page exposes as window.__BRACKMOOR_SHELL__.

import { escapeHtml, icons, menuPosition, noticeLifetime, noticeText } from './lib/markup.js';

const shell = () => {
  const value = globalThis.__BRACKMOOR_SHELL__;
  if (!value) throw new Error('desktop shell unavailable');
  return value;
};

// ---- bridge -------------------------------------------------------------------------------

export const newChannel = (onmessage) => new (shell().Channel)(onmessage);
export const emit = async (event, payload) => shell().emit(event, payload);
/** { title, multiple, directory, defaultPath } → null, a path, or a list of paths. */
export const openDialog = async (options) => shell().dialog.open(options);
/** { title, defaultPath } → null or a path. */
export const saveDialog = async (options) => shell().dialog.save(options);
export const tempDir = async () => shell().path.tempDir();
export const joinLocal = async (...parts) => shell().path.join(...parts);
export const startDrag = async (paths, icon) => shell().startDrag({ items: paths, icon });

// ---- notices, menus, dialogs --------------------------------------------------------------

function toastHost() {
  let host = document.getElementById('toasts');
  if (!host) {
    host = document.createElement('div');
    host.id = 'toasts';
    document.body.append(host);
  }
  return host;
}

export function showToast(message, ok = false) {
  const toast = document.createElement('div');
  toast.className = ok ? 'toast ok' : 'toast';
  toast.setAttribute('role', 'alert');
  toast.innerHTML = `<span></span><button class="icon-btn" title="Kapat">${icons.close}</button>`;
  toast.querySelector('span').textContent = noticeText(message);
  let timer = null;
  const remove = () => {
    clearTimeout(timer);
    toast.remove();
  };
  toast.querySelector('button').addEventListener('click', remove);
  toastHost().append(toast);
  timer = setTimeout(remove, noticeLifetime);
  return remove;
}

export async function toastErrors(pending) {
  try {
    return await pending;
  } catch (error) {
    showToast(error);
    return undefined;
  }
}

let openMenu = null;

export function closeMenu() {
  openMenu?.remove();
  openMenu = null;
}

export function showMenu(x, y, items) {
  closeMenu();
  const menu = document.createElement('div');
  menu.className = 'menu';
  menu.setAttribute('role', 'menu');
  for (const item of items) {
    if (item === '-') {
      const sep = document.createElement('div');
      sep.className = 'menu-sep';
      menu.append(sep);
      continue;
    }
    const button = document.createElement('button');
    button.className = 'menu-item';
    button.setAttribute('role', 'menuitem');
    button.textContent = item.label;
    if (item.hint) button.insertAdjacentHTML('beforeend', `<span class="menu-hint">${escapeHtml(item.hint)}</span>`);
    button.disabled = !!item.disabled;
    button.addEventListener('click', () => {
      closeMenu();
      item.action?.();
    });
    menu.append(button);
  }
  document.body.append(menu);
  const { width, height } = menu.getBoundingClientRect();
  const { left, top } = menuPosition(x, y, width, height, window.innerWidth, window.innerHeight);
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  openMenu = menu;
}

export function openModal(markup) {
  const back = document.createElement('div');
  back.className = 'modal-back';
  const el = document.createElement('div');
  el.className = 'modal';
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-modal', 'true');
  el.innerHTML = markup;
  back.append(el);
  const close = () => back.remove();
  back.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') close();
  });
  document.body.append(back);
  return { el, close };
}

export function confirmDialog(text, confirmLabel) {
  return new Promise((resolve) => {
    const modal = openModal(
      '<p class="modal-text"></p><div class="modal-actions"><button class="btn" data-no>İptal</button>' +
        `<button class="btn danger" data-yes>${escapeHtml(confirmLabel)}</button></div>`,
    );
    modal.el.querySelector('.modal-text').textContent = text;
    const answer = (value) => {
      modal.close();
      resolve(value);
    };
    modal.el.querySelector('[data-no]').addEventListener('click', () => answer(false));
    modal.el.querySelector('[data-yes]').addEventListener('click', () => answer(true));
    modal.el.parentElement.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') resolve(false);
    });
    modal.el.querySelector('[data-yes]').focus();
  });
}

// ---- terminal drawer, transfers, windows --------------------------------------------------

/** The drawer's interface without terminals: shows and hides its element. */
export class TerminalDrawer {
  constructor(sessionId, drawer, divider, onToggle = () => {}) {
    this.sessionId = sessionId;
    this.drawer = drawer;
    this.divider = divider;
    this.onToggle = onToggle;
  }

  get visible() {
    return !this.drawer.hidden;
  }

  async show() {
    this.drawer.hidden = false;
    this.divider.hidden = false;
    this.onToggle();
  }

  async hide() {
    this.drawer.hidden = true;
    this.divider.hidden = true;
    this.onToggle();
  }

  toggle() {
    return this.visible ? this.hide() : this.show();
  }

  async run(text) {
    await this.show();
    this.typed = (this.typed ?? '') + text;
  }

  dispose() {}
}

/** Runs one transfer; always settles with true or false, a failure as "label: error". */
export async function runTransfer(label, direction, start) {
  let channel = null;
  try {
    channel = newChannel(() => {});
  } catch {
    channel = null;
  }
  try {
    await start(channel);
    return true;
  } catch (error) {
    showToast(`${label}: ${noticeText(error)}`);
    return false;
  } finally {
    channel?.close?.();
  }
}

/** Within one window only: drops go to the view under the pointer on release. */
export function startCrossDrag() {}

export function openWindow() {}
