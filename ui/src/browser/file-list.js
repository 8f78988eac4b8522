// The list of one file view: the rows of the shown folder in display order, their sort, and
// the virtualised rendering of the rows in view (with the header arrows, the drop-target mark
// and the status bar). It owns the rows; the selection it paints belongs to `Selection`.

import { revealScrollTop, statusText, visibleEntries, visibleRange } from '../lib/browse.js';
import { kindIcon, rowClass, rowHeight, toRow } from '../lib/rows.js';
import { nextSort, sortArrow, sortRows } from '../lib/sorting.js';

export class FileList {
  /** `els` holds the list's elements: list, head, body, spacer, rows and status. */
  constructor(els) {
    this.listEl = els.list;
    this.head = els.head;
    this.body = els.body;
    this.spacer = els.spacer;
    this.rowsEl = els.rows;
    this.statusEl = els.status;
    this.selection = null;
    this.rows = [];
    this.backend = 'sftp';
    this.sortKey = 'name';
    this.asc = true;
    this.range = [-1, -1];
    this.dropDir = null;
    this.editing = -1;
    // The rendered row elements in index order (from `range[0]`), and where new ones are parsed.
    this.rowEls = [];
    this.rowObjs = [];
    this.scratch = document.createElement('div');
    this.icons = new Map();
  }

  /** Takes a listing's entries (dot-files only when shown) as the rows, sorted. */
  show(listing, showHidden) {
    this.backend = listing.backend;
    this.rows = visibleEntries(listing.entries, showHidden).map(toRow);
    this.sortRows();
  }

  sortRows() {
    sortRows(this.rows, this.sortKey, this.asc);
    for (const button of this.head.querySelectorAll('[data-sort]')) {
      button.querySelector('i').textContent = sortArrow(button.dataset.sort, this.sortKey, this.asc);
    }
  }

  /** A header click; the cursor keeps its row by name. */
  sortBy(key) {
    const cursorName = this.selection.cursorName();
    Object.assign(this, nextSort(this.sortKey, this.asc, key));
    this.sortRows();
    const index = cursorName === undefined ? -1 : this.rows.findIndex((row) => row.name === cursorName);
    this.selection.set(this.selection.names, index);
    this.render(true);
  }

  /** Puts a row at the top (the placeholder of a new item). */
  insertTop(row) {
    this.rows.unshift(row);
    this.selection.shift(0, 1);
  }

  /** Takes a row out; false when it is not listed. */
  remove(row) {
    const index = this.rows.indexOf(row);
    if (index < 0) return false;
    this.rows.splice(index, 1);
    this.selection.shift(index, -1);
    return true;
  }

  /** The names of the listed rows (the new-item row is no name). */
  names() {
    return this.rows.filter((row) => !row.fake).map((row) => row.name);
  }

  /** Marks the drop target: null for none, "" for the shown folder, or a folder row's name. */
  markDrop(target) {
    if (target === this.dropDir) return;
    this.dropDir = target;
    this.listEl.classList.toggle('drop', target === '');
    this.paint();
  }

  /** Marks the row under the inline name editor (-1 for none), whose old name then hides. */
  markEditing(index) {
    if (index === this.editing) return;
    this.editing = index;
    this.paint();
  }

  render(force = false) {
    const [first, end] = visibleRange(this.body.scrollTop, this.body.clientHeight, this.rows.length);
    if (!force && first === this.range[0] && end === this.range[1]) return;
    const [oldFirst, oldEnd] = this.range;
    this.range = [first, end];
    const height = `${this.rows.length * rowHeight}px`;
    if (this.spacer.style.height !== height) this.spacer.style.height = height;
    if (force || !this.sameRows(oldFirst, oldEnd)) this.buildRows(first, end);
    else this.scrollRows(oldFirst, oldEnd, first, end);
    const left = this.rowObjs;
    this.rowObjs = this.rows.slice(first, end);
    this.forgetLeft(left);
    this.status();
  }

  /** The rows rendered before that are no longer: their cells go (a screenful at most is kept). */
  forgetLeft(rows) {
    if (!rows.length) return;
    const shown = new Set(this.rowObjs);
    for (const row of rows) if (!shown.has(row)) row.forget?.();
  }

  /**
   * What the list holds now (the page's own count, for automation and the console): its rows,
   * the row elements in the DOM and those it tracks, the rows rendered, the rows that hold their
   * cells (a screenful at most), and the icons parsed once per kind.
   */
  held() {
    let made = 0;
    for (const row of this.rows) if (row.made) made += 1;
    return {
      rows: this.rows.length,
      rowElements: this.rowsEl.childElementCount,
      trackedElements: this.rowEls.length,
      renderedRows: this.rowObjs.length,
      rowsWithCells: made,
      icons: this.icons.size,
    };
  }

  buildRows(first, end) {
    this.rowsEl.innerHTML = this.rowsMarkup(first, end);
    this.rowEls = [...this.rowsEl.children];
    this.rowEls.forEach((el, k) => this.markBuilt(el, first + k));
  }

  /** Whether the rows rendered last still stand at their indexes. */
  sameRows(oldFirst, oldEnd) {
    if (this.rowEls.length !== oldEnd - oldFirst || this.rowObjs.length !== this.rowEls.length) return false;
    for (let i = oldFirst; i < oldEnd; i += 1) if (this.rows[i] !== this.rowObjs[i - oldFirst]) return false;
    return true;
  }

  rowsMarkup(first, end) {
    let markup = '';
    for (let i = first; i < end; i += 1) {
      markup += `<div class="${this.rowClass(i)}" data-i="${i}" style="top:${i * rowHeight}px">${this.rows[i].cells}</div>`;
    }
    return markup;
  }

  /** Remembers which icon a row element holds, or that it cannot take another row (the placeholder). */
  markBuilt(el, index) {
    const row = this.rows[index];
    el.bmIcon = row.fake ? null : kindIcon(row.e.kind);
  }

  /**
   * A scrolled frame: the rows still in view keep their elements; the elements of rows that left
   * are given to the rows that came into view (classes, place and cell texts rewritten, the icon
   * swapped only when the kind differs), and only what is still missing is parsed from markup.
   * The kept rows stand at the same indexes as before (render checked), so a kept element needs
   * at most its classes again.
   */
  scrollRows(oldFirst, oldEnd, first, end) {
    let keepFirst = Math.max(first, oldFirst);
    let keepEnd = Math.min(end, oldEnd);
    if (keepFirst >= keepEnd) {
      keepFirst = first;
      keepEnd = first;
    }
    const kept = this.rowEls.slice(keepFirst - oldFirst, Math.max(keepFirst, keepEnd) - oldFirst);
    const spare = keepFirst === keepEnd ? this.rowEls.slice() : [
      ...this.rowEls.slice(0, keepFirst - oldFirst),
      ...this.rowEls.slice(keepEnd - oldFirst),
    ];
    const dropped = [];
    const above = this.enteringRows(first, keepFirst, spare, dropped);
    const below = this.enteringRows(keepEnd, end, spare, dropped);
    for (const el of spare) el.remove();
    for (const el of dropped) el.remove();
    if (above.length) this.rowsEl.prepend(...above);
    if (below.length) this.rowsEl.append(...below);
    for (let i = keepFirst; i < keepEnd; i += 1) {
      const el = kept[i - keepFirst];
      const cls = this.rowClass(i);
      if (el.className !== cls) el.className = cls;
    }
    this.rowEls = [...above, ...kept, ...below];
  }

  /** Elements for the rows from..to-1, in order: spare ones rewritten where they fit, the rest parsed. */
  enteringRows(from, to, spare, dropped) {
    const els = [];
    const missing = [];
    for (let i = from; i < to; i += 1) {
      const el = spare.pop();
      if (el && this.rewriteRow(el, i)) {
        els.push(el);
        continue;
      }
      if (el) dropped.push(el);
      els.push(null);
      missing.push(i);
    }
    if (!missing.length) return els;
    let markup = '';
    for (const i of missing) markup += this.rowsMarkup(i, i + 1);
    this.scratch.innerHTML = markup;
    const built = [...this.scratch.children];
    missing.forEach((i, k) => {
      this.markBuilt(built[k], i);
      els[i - from] = built[k];
    });
    return els;
  }

  /** Turns a row element into that of row `index`; false when it cannot (the placeholder's). */
  rewriteRow(el, index) {
    const row = this.rows[index];
    if (row.fake || !el.bmIcon) return false;
    const icon = kindIcon(row.e.kind);
    if (el.bmIcon !== icon) {
      el.firstElementChild.replaceWith(this.iconElement(icon));
      el.bmIcon = icon;
    }
    el.className = this.rowClass(index);
    el.dataset.i = String(index);
    el.style.top = `${index * rowHeight}px`;
    const texts = row.texts;
    let cell = el.firstElementChild.nextElementSibling;
    for (const text of texts) {
      if (cell.textContent !== text) cell.textContent = text;
      cell = cell.nextElementSibling;
    }
    return true;
  }

  /** A fresh copy of an icon, parsed once per kind. */
  iconElement(markup) {
    let icon = this.icons.get(markup);
    if (!icon) {
      this.scratch.innerHTML = markup;
      icon = this.scratch.firstElementChild;
      this.icons.set(markup, icon);
    }
    return icon.cloneNode(true);
  }

  rowClass(index) {
    const { names: sel, cursor } = this.selection;
    return rowClass(this.rows, index, { sel, cursor, dropDir: this.dropDir, editing: this.editing });
  }

  /** Re-applies the classes of the rendered rows and updates the status bar. */
  paint() {
    for (const el of this.rowsEl.children) el.className = this.rowClass(Number(el.dataset.i));
    this.status();
  }

  status() {
    const text = statusText(this.rows, this.selection.size, this.backend);
    if (this.statusEl.textContent !== text) this.statusEl.textContent = text;
  }

  reveal(index) {
    const top = revealScrollTop(index, this.body.scrollTop, this.body.clientHeight);
    if (top !== null) this.body.scrollTop = top;
  }

  /** The index of the rendered row holding the element, or -1. */
  rowIndexAt(target) {
    const rowEl = target instanceof Element ? target.closest('.row') : null;
    if (!rowEl || !this.rowsEl.contains(rowEl)) return -1;
    return Number(rowEl.dataset.i);
  }
}
