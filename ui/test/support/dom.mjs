// A page for tests of the DOM modules in node: happy-dom's window as the globals the page code
// uses, style sheet imports stubbed, the terminal drawer replaced by the double beside this
// file (see page-hooks.mjs). Page modules must be imported after this one
// and dynamically, so that the hooks apply to them.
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

export const { fake, pageServices, takeToasts } = await import('./services.mjs');

/** Lets pending promise chains run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
