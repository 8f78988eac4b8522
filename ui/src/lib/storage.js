// The page's local storage and the settings kept in it. Touching `localStorage` itself throws
// where storage is disabled, so the page reaches it only through `pageStorage`, and every
// reader here falls back to its default when storage fails.

/**
 * The storage interface over whatever `open` answers, asked anew at each access; an access
 * that throws (storage disabled, full) throws to the caller, which keeps its default.
 */
export function pageStorage(open) {
  return {
    getItem: (key) => open().getItem(key),
    setItem: (key, value) => open().setItem(key, value),
    removeItem: (key) => open().removeItem(key),
  };
}

/** The show-hidden setting: anything but "0", a missing value or unreadable storage shows them. */
export const showHiddenKey = 'brackmoor.showHidden';

export function readShowHidden(storage) {
  try {
    return storage.getItem(showHiddenKey) !== '0';
  } catch {
    return true;
  }
}

export function writeShowHidden(storage, shown) {
  try {
    storage.setItem(showHiddenKey, shown ? '1' : '0');
  } catch {
    // The setting then lasts only for this page.
  }
}
