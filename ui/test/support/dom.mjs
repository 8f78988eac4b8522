// A page for tests of the DOM modules: happy-dom's window as the globals the page code uses,
// style sheet imports stubbed, the bridge and the terminal drawer replaced by recording doubles.
import { register } from 'node:module';
import { Window } from 'happy-dom';

register('./page-hooks.mjs', import.meta.url);

export const win = new Window({ url: 'https://app.local/index.html', width: 1200, height: 760 });
for (const key of [
  'window', 'document', 'navigator', 'localStorage', 'Element', 'HTMLElement', 'Event',
  'KeyboardEvent', 'MouseEvent', 'requestAnimationFrame', 'cancelAnimationFrame',
]) {
  Object.defineProperty(globalThis, key, { value: win[key], configurable: true, writable: true });
}
document.body.innerHTML = '<div id="toasts"></div><div id="views"></div><div id="transfers" hidden></div>';

export { shellLog } from './shell-log.mjs';

/** The texts of the notices shown since the last call, oldest first. */
export function takeToasts() {
  const toasts = [...document.querySelectorAll('#toasts .toast span')].map((s) => s.textContent);
  document.getElementById('toasts').replaceChildren();
  return toasts;
}

/** Lets pending promise chains run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
