// The selection of one file view: the selected names, the keyboard cursor and the range
// anchor, and the type-ahead text. Everything that changes them goes through this object;
// the list reads them to paint its rows. Names, not indexes, are kept, so a selection
// survives sorting and reloads. The rules themselves are the pure ones of lib/browse.js.

import {
  clampIndex,
  selectOnly,
  selectRange,
  toggleSelected,
  turkishLower,
  typeAheadIndex,
  typeAheadPause,
} from '../lib/browse.js';

export class Selection {
  #state = { sel: new Set(), cursor: -1, anchor: -1 };
  #typed = '';
  #typeTimer = null;

  /** `list` is the view's FileList: its rows are what the indexes count, and it repaints. */
  constructor(list) {
    this.list = list;
  }

  /** The selected names (read only). */
  get names() {
    return this.#state.sel;
  }

  get size() {
    return this.#state.sel.size;
  }

  get cursor() {
    return this.#state.cursor;
  }

  get anchor() {
    return this.#state.anchor;
  }

  has(name) {
    return this.#state.sel.has(name);
  }

  /** The selected rows in display order, without the placeholder row. */
  selected() {
    return this.list.rows.filter((row) => !row.fake && this.#state.sel.has(row.name));
  }

  /** The cursor row's name, or undefined without a cursor. */
  cursorName() {
    return this.list.rows[this.#state.cursor]?.name;
  }

  only(index) {
    selectOnly(this.#state, this.list.rows, index);
    this.list.paint();
  }

  range(from, to) {
    selectRange(this.#state, this.list.rows, from, to);
    this.list.paint();
  }

  /** A press with the modifier key: the row joins or leaves the selection. */
  toggle(index) {
    toggleSelected(this.#state, this.list.rows, index);
    this.list.paint();
  }

  all() {
    this.#state.sel = new Set(this.list.rows.filter((row) => !row.fake).map((row) => row.name));
    this.list.paint();
  }

  /** The cursor to a row (clamped), alone or extending the range from the anchor, and into view. */
  move(index, extend) {
    const count = this.list.rows.length;
    if (!count) return;
    const target = clampIndex(index, count);
    if (extend) this.range(this.#state.anchor, target);
    else this.only(target);
    this.list.reveal(target);
    this.list.render();
  }

  /** Sets names, cursor and anchor at once, without repainting (a listing or a sort follows). */
  set(names, cursor = -1) {
    this.#state = { sel: new Set(names), cursor, anchor: cursor };
  }

  /** Empties the names; the cursor stays, so a reload selects its row again. */
  clearNames() {
    this.#state.sel = new Set();
  }

  /** Keeps cursor and anchor on their rows when `count` rows enter (or leave, negative) at `at`. */
  shift(at, count) {
    const state = this.#state;
    if (count > 0) {
      if (state.cursor >= at) state.cursor += count;
      if (state.anchor >= at) state.anchor += count;
    } else {
      if (state.cursor > at) state.cursor += count;
      if (state.anchor > at) state.anchor += count;
    }
  }

  /** A typed character: the first row whose name begins with the text typed within the pause. */
  typeAhead(character) {
    clearTimeout(this.#typeTimer);
    this.#typed += turkishLower(character);
    this.#typeTimer = setTimeout(() => {
      this.#typed = '';
    }, typeAheadPause);
    const index = typeAheadIndex(this.list.rows, this.#typed);
    if (index >= 0) this.move(index, false);
  }

  dispose() {
    clearTimeout(this.#typeTimer);
  }
}
