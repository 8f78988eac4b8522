// Notices, context menus and dialogs: the page's own stand-ins for native banners, menus and
// message boxes. Outside text is always set as text, or escaped before it enters markup; names
// placed into a text with markName are shown apart from it (lib/names.js).
import { escapeHtml, icons, menuPosition, noticeLifetime, noticeText } from './lib/markup.js';
import { plainText, textParts } from './lib/names.js';

export { escapeHtml, icons };
export { svgIcon, strokeIcon } from './lib/markup.js';

export const queryOne = (selector, root = document) => root.querySelector(selector);

/** The first element that the markup describes. */
export function htmlToElement(markup) {
  const template = document.createElement('template');
  template.innerHTML = markup.trim();
  return template.content.firstElementChild;
}

/** Sets a text as the element's content, each marked name in a `bdi` of class `name`. */
export function setMarkedText(el, text) {
  el.replaceChildren(
    ...textParts(text).map((part) => {
      if (part.name === undefined) return document.createTextNode(part.text);
      const bdi = document.createElement('bdi');
      bdi.className = 'name';
      bdi.textContent = part.name;
      return bdi;
    }),
  );
}

/** Shows a notice; returns the remover, which may be called any number of times. */
export function showToast(message, ok = false) {
  const toast = htmlToElement(
    `<div class="toast${ok ? ' ok' : ''}" role="alert"><span></span>` +
      `<button class="icon-btn" title="Kapat">${icons.close}</button></div>`,
  );
  const text = noticeText(message);
  setMarkedText(toast.querySelector('span'), text);
  // A long name is cut in the notice; the tooltip holds the whole text.
  toast.title = plainText(text);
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

const focusable =
  'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

/** The controls of a dialog that Tab visits, in order. */
function tabStops(el) {
  return [...el.querySelectorAll(focusable)].filter((c) => c.getClientRects().length > 0);
}

/**
 * Shows a dialog over a dimmed backdrop; the caller escapes every value in the markup. The dialog
 * keeps the keyboard focus until it closes: a press on the backdrop leaves the focus where it
 * was, a press on a bare part of the dialog gives it to the dialog itself, and Tab goes round its
 * controls. So Escape, and Enter in its fields, keep working.
 */
export function openModal(markup) {
  const back = document.createElement('div');
  back.className = 'modal-back';
  const el = document.createElement('div');
  el.className = 'modal';
  el.tabIndex = -1;
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-modal', 'true');
  el.innerHTML = markup;
  back.append(el);
  const before = document.activeElement;
  let last = null;
  const close = () => {
    if (!back.isConnected) return;
    back.remove();
    if (before instanceof HTMLElement && before.isConnected) before.focus();
  };
  back.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') close();
    else if (e.key === 'Tab') cycle(e);
  });
  const cycle = (e) => {
    const stops = tabStops(el);
    if (!stops.length) {
      e.preventDefault();
      el.focus();
      return;
    }
    const at = stops.indexOf(document.activeElement);
    if (e.shiftKey && at <= 0) {
      e.preventDefault();
      stops.at(-1).focus();
    } else if (!e.shiftKey && (at < 0 || at === stops.length - 1)) {
      e.preventDefault();
      stops[0].focus();
    }
  };
  back.addEventListener('mousedown', (e) => {
    if (e.target === back) e.preventDefault();
  });
  back.addEventListener('focusin', (e) => {
    if (el.contains(e.target)) last = e.target;
  });
  // Whatever took the focus out (a press that lands on nothing focusable, a script), it comes back.
  back.addEventListener('focusout', (e) => {
    if (e.relatedTarget && el.contains(e.relatedTarget)) return;
    setTimeout(() => {
      if (!back.isConnected || el.contains(document.activeElement)) return;
      (last?.isConnected ? last : el).focus();
    }, 0);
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
    setMarkedText(modal.el.querySelector('.modal-text'), text);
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
