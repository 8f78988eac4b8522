// Stand-in for the page's notices until the tabs' engineer's module lands on this branch.
import { noticeText } from './lib/markup.js';

export function showToast(message, ok = false) {
  const el = document.createElement('div');
  el.className = ok ? 'toast ok' : 'toast';
  el.textContent = noticeText(message);
  (document.getElementById('toasts') ?? document.body).append(el);
  const timer = setTimeout(() => el.remove(), 8000);
  return () => {
    clearTimeout(timer);
    el.remove();
  };
}
