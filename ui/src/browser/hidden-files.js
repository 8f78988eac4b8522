// The show-hidden-files flag of this window: read from storage once when the page loads and
// shared by every file view of the window; other windows keep their own until they reload.

import { readShowHidden, writeShowHidden } from '../lib/storage.js';

export class HiddenFiles {
  #shown;

  /** `target` hears `bm-hidden` after each flip; the page refreshes its views on it. */
  constructor(storage, target) {
    this.storage = storage;
    this.target = target;
    this.#shown = readShowHidden(storage);
  }

  get shown() {
    return this.#shown;
  }

  toggle() {
    this.#shown = !this.#shown;
    writeShowHidden(this.storage, this.#shown);
    this.target.dispatchEvent(new Event('bm-hidden'));
  }
}
