// What the page's composition root hands its parts, made for a test page (node or web view):
// the fake bridge, the real notices, an `api` over the fake bridge unless a test brings its
// own backend, the page's storage, the show-hidden flag, and the window and transfer functions
// over that bridge and those notices. The notices a test page showed
// are read back from the page itself.
import * as bridge from './fake-bridge.mjs';
import * as notices from '../../src/notices.js';
import { createApi } from '../../src/lib/api.js';
import { pageStorage } from '../../src/lib/storage.js';
import { HiddenFiles } from '../../src/browser/hidden-files.js';
import { createTransfers } from '../../src/transfers.js';
import { createWindows } from '../../src/windows.js';

export { fake } from './fake-bridge.mjs';

/** The services of one page: {api, bridge, notices, isMac, storage, hidden, windows, transfers}. */
export function pageServices({ api = createApi(bridge.invoke), isMac = false } = {}) {
  const storage = pageStorage(() => window.localStorage);
  const hidden = new HiddenFiles(storage, window);
  const windows = createWindows({ bridge, notices });
  const transfers = createTransfers({ bridge, notices });
  return { api, bridge, notices, isMac, storage, hidden, windows, transfers };
}

/** The texts of the notices shown since the last call, oldest first. */
export function takeToasts() {
  const box = document.getElementById('toasts');
  const toasts = [...box.querySelectorAll('.toast span')].map((s) => s.textContent);
  box.replaceChildren();
  return toasts;
}
