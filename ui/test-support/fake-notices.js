// Notices recorded as their texts in window.toasts.
import { noticeText } from '../src/lib/markup.js';

window.toasts = [];
export function showToast(message) {
  window.toasts.push(noticeText(message));
  return () => {};
}
