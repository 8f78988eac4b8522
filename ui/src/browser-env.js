// What every file view of this window shares: the platform (shortcut keys and hints), the
// page's local storage, and the show-hidden-files flag read once when the page loads.

import { isMacPlatform, readShowHidden, writeShowHidden } from './lib/browse.js';

export const isMac = isMacPlatform(globalThis.navigator?.platform ?? '');

/** "⌘" on macOS, "Ctrl+" elsewhere, in front of a shortcut's key. */
export const modHint = isMac ? '⌘' : 'Ctrl+';

/** The page's local storage; touching `localStorage` itself may throw, so every access is wrapped. */
export const storage = {
  getItem: (key) => localStorage.getItem(key),
  setItem: (key, value) => localStorage.setItem(key, value),
  removeItem: (key) => localStorage.removeItem(key),
};

let showHidden = readShowHidden(storage);

export const hiddenShown = () => showHidden;

/** Flips the hidden-files setting; the page answers `bm-hidden` by refreshing its views. */
export function toggleHidden() {
  showHidden = !showHidden;
  writeShowHidden(storage, showHidden);
  window.dispatchEvent(new Event('bm-hidden'));
}
