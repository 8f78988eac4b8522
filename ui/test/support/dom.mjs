// A page for tests of the DOM modules: happy-dom's window as the globals the page code uses,
// style sheet imports stubbed, and a fake desktop shell that records what it is asked.
import { register } from 'node:module';
import { Window } from 'happy-dom';

register('./css-stub.mjs', import.meta.url);

export const win = new Window({ url: 'https://app.local/index.html', width: 1200, height: 760 });
for (const key of [
  'window', 'document', 'navigator', 'localStorage', 'Element', 'HTMLElement', 'Event',
  'KeyboardEvent', 'MouseEvent', 'requestAnimationFrame', 'cancelAnimationFrame',
]) {
  Object.defineProperty(globalThis, key, { value: win[key], configurable: true, writable: true });
}
document.body.innerHTML = '<div id="toasts"></div><div id="views"></div>';

/** What the fake shell was asked; tests set `dialogAnswer` and read `emitted`, `drags`. */
export const shellLog = { emitted: [], drags: [], dialogs: [], dialogAnswer: null };
globalThis.__BRACKMOOR_SHELL__ = {
  Channel: class {
    close() {}
  },
  emit: async (event, payload) => shellLog.emitted.push([event, payload]),
  dialog: {
    open: async (options) => (shellLog.dialogs.push(['open', options]), shellLog.dialogAnswer),
    save: async (options) => (shellLog.dialogs.push(['save', options]), shellLog.dialogAnswer),
  },
  path: { tempDir: async () => '/tmp/me', join: async (...parts) => parts.join('/') },
  startDrag: async (drag) => shellLog.drags.push(drag),
};

/** The texts of the notices shown since the last call, oldest first. */
export function takeToasts() {
  const toasts = [...document.querySelectorAll('#toasts .toast span')].map((s) => s.textContent);
  document.getElementById('toasts').replaceChildren();
  return toasts;
}

/** Lets pending promise chains run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
