// Notices recorded as their texts in window.toasts.
import { noticeText } from '../src/lib/markup.js';

window.toasts = [];
export function showToast(message) {
  window.toasts.push(noticeText(message));
  return () => {};
}

// Menus and dialogs are the page's own.
export { closeMenu, confirmDialog, openModal, showMenu, toastErrors } from '../src/notices.js';
