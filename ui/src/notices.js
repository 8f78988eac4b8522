// Notices, context menus and dialogs: the page's own stand-ins for native banners, menus and
// message boxes. Outside text is always set as text, or escaped before it enters markup.
import { escapeHtml, icons, menuPosition, noticeLifetime, noticeText } from './lib/markup.js';

export { escapeHtml, icons };
export { svgIcon, strokeIcon } from './lib/markup.js';

export const queryOne = (selector, root = document) => root.querySelector(selector);

/** The first element that the markup describes. */
export function htmlToElement(markup) {
  const template = document.createElement('template');
  template.innerHTML = markup.trim();
  return template.content.firstElementChild;
}

/** Shows a notice; returns the remover, which may be called any number of times. */
export function showToast(message, ok = false) {
  const toast = htmlToElement(
    `<div class="toast${ok ? ' ok' : ''}" role="alert"><span></span>` +
      `<button class="icon-btn" title="Kapat">${icons.close}</button></div>`,
  );
  toast.querySelector('span').textContent = noticeText(message);
  let timer = null;
  const remove = () => {
    clearTimeout(timer);
    toast.remove();
  };
  toast.querySelector('button').addEventListener('click', remove);
  document.getElementById('toasts').append(toast);
  timer = setTimeout(remove, noticeLifetime);
  return remove;
}

/** The result of the pending call, or undefined after showing its failure as a notice. */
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

/** Opens a context menu at page point (x, y); items are "-" or {label, hint, disabled, action}. */
export function showMenu(x, y, items) {
  closeMenu();
  const menu = document.createElement('div');
  menu.className = 'menu';
  menu.setAttribute('role', 'menu');
  for (const item of items) {
    if (item === '-') {
      menu.append(Object.assign(document.createElement('div'), { className: 'menu-sep' }));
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

// Installed once: a press outside, Escape, or losing the focus closes the open menu.
window.addEventListener('mousedown', (e) => {
  if (openMenu && !openMenu.contains(e.target)) closeMenu();
}, true);
window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') closeMenu();
}, true);
window.addEventListener('blur', () => closeMenu());

/** Shows a dialog over a dimmed backdrop; the caller escapes every value in the markup. */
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

/** A yes/no question; resolves to true only when the danger button is chosen. */
export function confirmDialog(text, confirmLabel) {
  return new Promise((resolve) => {
    const modal = openModal(
      '<p class="modal-text"></p><div class="modal-actions">' +
        '<button class="btn" data-no>İptal</button>' +
        `<button class="btn danger" data-yes>${escapeHtml(confirmLabel)}</button></div>`,
    );
    modal.el.querySelector('.modal-text').textContent = text;
    const answer = (value) => {
      modal.close();
      resolve(value);
    };
    modal.el.querySelector('[data-no]').addEventListener('click', () => answer(false));
    modal.el.querySelector('[data-yes]').addEventListener('click', () => answer(true));
    // Escape removes the backdrop through the dialog's own handler; answer false with it.
    modal.el.parentElement.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') resolve(false);
    });
    modal.el.querySelector('[data-yes]').focus();
  });
}
