// The file browser of one connection tab: one remote folder of the tab's session as a
// virtualised, sortable list with toolbar, path bar, delete bar, status bar and terminal
// drawer. Listing, navigation, selection, keys and type-ahead live here; the actions on
// items (browser-actions.js, item-commands.js) and the menus (menus.js) are methods of the
// same object and share its state. The rules themselves are the pure ones of lib/browse.js.

import './browser.css';
import {
  clampIndex,
  crumbTargets,
  cursorKeyTarget,
  expandHome,
  kindIcon,
  listColumns,
  marksAfterListing,
  nextSort,
  pageStep,
  revealScrollTop,
  rowClass,
  rowHeight,
  selectOnly,
  selectRange,
  sortArrow,
  sortRows,
  statusText,
  toggleSelected,
  toRow,
  turkishLower,
  typeAheadIndex,
  typeAheadPause,
  visibleEntries,
  visibleRange,
} from './lib/browse.js';
import { joinPath, parentDir } from './lib/helpers.js';
import { icons } from './lib/markup.js';
import { hiddenShown, isMac } from './browser-env.js';
import { showToast } from './notices.js';
import { TerminalDrawer } from './terminal.js';
import { startCrossDrag } from './windows.js';
import { actionMethods } from './browser-actions.js';
import { itemMethods } from './item-commands.js';
import { menuMethods } from './menus.js';

export { hiddenShown, isMac, toggleHidden } from './browser-env.js';

const keyHints = isMac
  ? { back: '⌘[', fwd: '⌘]', up: '⌘↑', mkdir: '⇧⌘N' }
  : { back: 'Alt+←', fwd: 'Alt+→', up: 'Backspace', mkdir: 'Ctrl+Shift+N' };

const viewMarkup =
  '<div class="toolbar">' +
  `<button class="icon-btn" data-act="back" title="Geri (${keyHints.back})">${icons.back}</button>` +
  `<button class="icon-btn" data-act="fwd" title="İleri (${keyHints.fwd})">${icons.forward}</button>` +
  `<button class="icon-btn" data-act="up" title="Üst klasör (${keyHints.up})">${icons.up}</button>` +
  '<div class="pathbar" title="Yolu yazmak için boş alana tıklayın"><div class="crumbs"></div>' +
  '<input class="path-input" hidden spellcheck="false" autocapitalize="off" autocomplete="off"></div>' +
  `<button class="icon-btn" data-act="refresh" title="Yenile">${icons.refresh}</button>` +
  `<button class="btn" data-act="mkdir" title="Yeni klasör (${keyHints.mkdir})">${icons.newFolder}<span>Yeni klasör</span></button>` +
  `<button class="btn" data-act="upload">Yükle…</button>` +
  `<button class="icon-btn" data-act="term" title="Terminal">${icons.terminal}</button>` +
  '</div>' +
  '<div class="confirm-bar" hidden><span></span><button class="btn" data-confirm="no">İptal</button>' +
  '<button class="btn danger" data-confirm="yes">Sil</button></div>' +
  '<div class="list"><div class="list-head">' +
  listColumns.map((c) => `<button class="c-${c.key}" data-sort="${c.key}">${c.header}<i></i></button>`).join('') +
  '</div><div class="list-body" tabindex="0"><div class="spacer"><div class="rows"></div></div></div></div>' +
  '<div class="statusbar"></div><div class="divider" hidden></div><div class="drawer" hidden></div>';

const dragThreshold = 5;

export class BrowserView {
  constructor(server, sessionId, api) {
    this.api = api;
    this.server = server;
    this.sessionId = sessionId;
    this.cwd = '';
    this.home = '/';
    this.hist = [];
    this.fwd = [];
    this.rows = [];
    this.backend = 'sftp';
    this.sel = new Set();
    this.cursor = -1;
    this.anchor = -1;
    this.sortKey = 'name';
    this.asc = true;
    this.range = [-1, -1];
    this.dropDir = null;
    this.typeBuf = '';
    this.typeTimer = null;
    this.armed = null;

    this.view = document.createElement('div');
    this.view.className = 'view';
    this.view.innerHTML = viewMarkup;
    const q = (selector) => this.view.querySelector(selector);
    this.toolbar = q('.toolbar');
    this.pathbar = q('.pathbar');
    this.crumbsEl = q('.crumbs');
    this.pathInput = q('.path-input');
    this.confirmBar = q('.confirm-bar');
    this.listEl = q('.list');
    this.head = q('.list-head');
    this.body = q('.list-body');
    this.spacer = q('.spacer');
    this.rowsEl = q('.rows');
    // The rendered row elements in index order (from `range[0]`), and where new ones are parsed.
    this.rowEls = [];
    this.rowObjs = [];
    this.scratch = document.createElement('div');
    this.statusEl = q('.statusbar');
    this.buttons = Object.fromEntries([...this.toolbar.querySelectorAll('[data-act]')].map((b) => [b.dataset.act, b]));
    this.drawerEl = q('.drawer');
    this.term = new TerminalDrawer(sessionId, this.drawerEl, q('.divider'), () => this.markTermButton());
    this.wire();
  }

  /** The view's root element, under the name the tabs use. */
  get el() {
    return this.view;
  }

  // ---- life cycle ---------------------------------------------------------------------

  async init(path) {
    try {
      this.home = await this.api.fsHome(this.sessionId);
    } catch (error) {
      showToast(error);
      this.home = '/';
    }
    if (path && (await this.go(path, false))) return;
    if (!(await this.go(this.home, false))) await this.go('/', false);
  }

  focus() {
    this.body.focus();
    this.render(true);
  }

  /** Lists the shown folder again; before the first listing there is nothing to reload. */
  refresh() {
    if (!this.cwd) return Promise.resolve(false);
    return this.go(this.cwd, false);
  }

  dispose() {
    this.term.dispose();
    this.api.sshDisconnect(this.sessionId).catch(() => {});
    clearTimeout(this.typeTimer);
    for (const [type, handler] of this.windowHandlers) window.removeEventListener(type, handler);
    this.resizeObserver?.disconnect();
    this.view.remove();
  }

  // ---- listing and navigation ---------------------------------------------------------

  async go(path, push = true, listing = undefined) {
    let result = listing;
    if (!result) {
      try {
        result = await this.api.fsList(this.sessionId, path);
      } catch (error) {
        showToast(error);
        return false;
      }
    }
    const old = this.cwd;
    if (push && old && old !== result.path) {
      this.hist.push(old);
      this.fwd = [];
    }
    const previous = { sel: this.sel, cursorName: this.rows[this.cursor]?.name };
    this.cwd = result.path;
    this.backend = result.backend;
    this.rows = visibleEntries(result.entries, hiddenShown()).map(toRow);
    this.sortRows();
    Object.assign(this, marksAfterListing(old, this.cwd, this.rows, previous));
    if (old !== this.cwd) this.body.scrollTop = 0;
    if (this.cursor >= 0) this.reveal(this.cursor);
    this.crumbs();
    this.render(true);
    return true;
  }

  async histMove(from, to) {
    if (!from.length) return;
    const path = from.pop();
    const previous = this.cwd;
    if (await this.go(path, false)) {
      to.push(previous);
      // go() set the buttons before the folder left joined its list.
      this.historyButtons();
    } else from.push(path);
  }

  back() {
    return this.histMove(this.hist, this.fwd);
  }

  forward() {
    return this.histMove(this.fwd, this.hist);
  }

  up() {
    return this.go(parentDir(this.cwd));
  }

  crumbs() {
    const root = document.createElement('button');
    root.textContent = '/';
    root.dataset.path = '/';
    const parts = [root];
    for (const { name, path } of crumbTargets(this.cwd)) {
      const sep = document.createElement('span');
      sep.className = 'sep';
      sep.textContent = '›';
      const button = document.createElement('button');
      button.textContent = name;
      button.dataset.path = path;
      parts.push(sep, button);
    }
    this.crumbsEl.replaceChildren(...parts);
    this.historyButtons();
  }

  historyButtons() {
    this.buttons.back.disabled = this.hist.length === 0;
    this.buttons.fwd.disabled = this.fwd.length === 0;
    this.buttons.up.disabled = this.cwd === '/';
  }

  editPath() {
    this.crumbsEl.hidden = true;
    this.pathInput.hidden = false;
    this.pathInput.value = this.cwd;
    this.pathInput.focus();
    this.pathInput.select();
  }

  closePathField() {
    this.pathInput.hidden = true;
    this.crumbsEl.hidden = false;
  }

  async pathKey(e) {
    if (e.key === 'Enter') {
      e.preventDefault();
      const text = expandHome(this.pathInput.value, this.home);
      this.closePathField();
      if (text) {
        await this.go(text);
        this.body.focus();
      }
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.closePathField();
      this.body.focus();
    }
  }

  // ---- sorting and rendering ----------------------------------------------------------

  sortRows() {
    sortRows(this.rows, this.sortKey, this.asc);
    for (const button of this.head.querySelectorAll('[data-sort]')) {
      button.querySelector('i').textContent = sortArrow(button.dataset.sort, this.sortKey, this.asc);
    }
  }

  sortBy(key) {
    const cursorName = this.rows[this.cursor]?.name;
    Object.assign(this, nextSort(this.sortKey, this.asc, key));
    this.sortRows();
    const index = cursorName === undefined ? -1 : this.rows.findIndex((row) => row.name === cursorName);
    this.cursor = index;
    this.anchor = index;
    this.render(true);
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
    this.rowObjs = this.rows.slice(first, end);
    this.status();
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
    this.icons ??= new Map();
    let icon = this.icons.get(markup);
    if (!icon) {
      this.scratch.innerHTML = markup;
      icon = this.scratch.firstElementChild;
      this.icons.set(markup, icon);
    }
    return icon.cloneNode(true);
  }

  rowClass(index) {
    return rowClass(this.rows, index, this);
  }

  paint() {
    for (const el of this.rowsEl.children) el.className = this.rowClass(Number(el.dataset.i));
    this.status();
  }

  status() {
    const text = statusText(this.rows, this.sel.size, this.backend);
    if (this.statusEl.textContent !== text) this.statusEl.textContent = text;
  }

  reveal(index) {
    const top = revealScrollTop(index, this.body.scrollTop, this.body.clientHeight);
    if (top !== null) this.body.scrollTop = top;
  }

  // ---- selection ----------------------------------------------------------------------

  selected() {
    return this.rows.filter((row) => !row.fake && this.sel.has(row.name));
  }

  selectOnly(index) {
    selectOnly(this, this.rows, index);
    this.paint();
  }

  selectRange(from, to) {
    selectRange(this, this.rows, from, to);
    this.paint();
  }

  selectAll() {
    this.sel = new Set(this.rows.filter((row) => !row.fake).map((row) => row.name));
    this.paint();
  }

  move(index, extend) {
    if (!this.rows.length) return;
    const target = clampIndex(index, this.rows.length);
    if (extend) this.selectRange(this.anchor, target);
    else this.selectOnly(target);
    this.reveal(target);
    this.render();
  }

  remote(row) {
    return joinPath(this.cwd, row.name);
  }

  // ---- opening ------------------------------------------------------------------------

  async openRow(row) {
    const path = this.remote(row);
    if (row.e.kind === 'dir') return this.go(path);
    if (row.e.kind === 'link') {
      const listing = await this.api.fsList(this.sessionId, path).catch(() => null);
      if (listing) return this.go(path, true, listing);
    }
    document.body.classList.add('busy');
    try {
      await this.api.fsOpen(this.sessionId, path);
    } catch (error) {
      showToast(error);
    } finally {
      document.body.classList.remove('busy');
    }
    return undefined;
  }

  openSelected() {
    const rows = this.selected();
    if (rows.length === 1) return this.openRow(rows[0]);
    return Promise.all(rows.filter((row) => row.e.kind !== 'dir').map((row) => this.openRow(row)));
  }

  // ---- keys ---------------------------------------------------------------------------

  /** The action of a key on the list body, or null to let it pass to the page. */
  keyAction(e) {
    const mod = isMac ? e.metaKey : e.ctrlKey;
    const { key, altKey: alt, shiftKey: shift } = e;
    if (key === 'ArrowUp' && (mod || alt)) return () => this.up();
    if ((key === 'ArrowDown' || key === 'o') && mod) return () => this.openSelected();
    const target = cursorKeyTarget(key, this.cursor, this.rows.length, pageStep(this.body.clientHeight));
    if (target !== null) return () => this.move(target, shift);
    if (key === 'Enter') return () => (isMac ? this.rename() : this.openSelected());
    if (key === 'F2') return () => this.rename();
    if (key === 'Delete' || (key === 'Backspace' && mod)) return () => this.askDelete();
    if (key === 'Backspace') return () => this.up();
    if ((key === 'n' || key === 'N') && mod && shift) return () => this.newFolder();
    if (mod) {
      const letter = key.toLowerCase();
      if (letter === 'c') return () => this.copy(false);
      if (letter === 'x') return () => this.copy(true);
      if (letter === 'v') return () => this.paste();
      if (letter === 'd') return () => this.duplicate();
    }
    if (key === 'a' && mod) return () => this.selectAll();
    if ((key === 'l' && mod) || (key.toLowerCase() === 'g' && mod && shift)) return () => this.editPath();
    if ((key === '[' && mod) || (key === 'ArrowLeft' && alt)) return () => this.back();
    if ((key === ']' && mod) || (key === 'ArrowRight' && alt)) return () => this.forward();
    if (key === 'Escape') return () => this.selectOnly(-1);
    if ([...key].length === 1 && !mod && !alt) return () => this.typeAhead(key);
    return null;
  }

  key(e) {
    const action = this.keyAction(e);
    if (!action) return;
    e.preventDefault();
    action();
  }

  typeAhead(character) {
    clearTimeout(this.typeTimer);
    this.typeBuf += turkishLower(character);
    this.typeTimer = setTimeout(() => {
      this.typeBuf = '';
    }, typeAheadPause);
    const index = typeAheadIndex(this.rows, this.typeBuf);
    if (index >= 0) this.move(index, false);
  }

  // ---- mouse --------------------------------------------------------------------------

  rowIndexAt(target) {
    const rowEl = target instanceof Element ? target.closest('.row') : null;
    if (!rowEl || !this.rowsEl.contains(rowEl)) return -1;
    return Number(rowEl.dataset.i);
  }

  mouseDown(e) {
    this.body.focus();
    const mod = isMac ? e.metaKey : e.ctrlKey;
    const index = this.rowIndexAt(e.target);
    const row = this.rows[index];
    if (!row) {
      if (e.button === 0 && !mod && !e.shiftKey) this.selectOnly(-1);
      return;
    }
    if (row.fake) return;
    if (e.button !== 0) {
      if (!this.sel.has(row.name)) this.selectOnly(index);
      return;
    }
    if (isMac && e.ctrlKey) return;
    if (e.shiftKey) {
      this.selectRange(this.anchor, index);
    } else if (mod) {
      toggleSelected(this, this.rows, index);
      this.paint();
    } else {
      const wasSelected = this.sel.has(row.name);
      if (!wasSelected) this.selectOnly(index);
      this.armed = { x: e.clientX, y: e.clientY, row: wasSelected ? index : -1 };
    }
  }

  windowMouseMove(e) {
    const armed = this.armed;
    if (!armed || !(e.buttons & 1)) return;
    if (Math.abs(e.clientX - armed.x) + Math.abs(e.clientY - armed.y) < dragThreshold) return;
    this.armed = null;
    const rows = this.selected();
    if (rows.length) startCrossDrag(this.srcOf(rows), () => this.nativeDrag(rows));
  }

  windowMouseUp() {
    const armed = this.armed;
    this.armed = null;
    if (armed && armed.row >= 0) this.selectOnly(armed.row);
  }

  contextMenu(e) {
    e.preventDefault();
    const index = this.rowIndexAt(e.target);
    const row = this.rows[index];
    if (row && !row.fake) {
      if (!this.sel.has(row.name)) this.selectOnly(index);
      this.menu(e.clientX, e.clientY, row);
      return;
    }
    if (!row) this.selectOnly(-1);
    this.menu(e.clientX, e.clientY);
  }

  // ---- wiring -------------------------------------------------------------------------

  markTermButton() {
    this.buttons.term.classList.toggle('active', this.term.visible);
  }

  toolbarAction(act) {
    switch (act) {
      case 'back':
        return this.back();
      case 'fwd':
        return this.forward();
      case 'up':
        return this.up();
      case 'refresh':
        return this.refresh();
      case 'mkdir':
        return this.newFolder();
      case 'upload':
        return this.pickUpload();
      case 'term':
        return this.term.visible ? this.syncTermBtn(this.term.hide()) : this.openInTerminal(this.cwd);
      default:
        return undefined;
    }
  }

  wire() {
    let frame = 0;
    this.body.addEventListener(
      'scroll',
      () => {
        if (frame) return;
        frame = requestAnimationFrame(() => {
          frame = 0;
          this.render();
        });
      },
      { passive: true },
    );
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(() => this.render());
      this.resizeObserver.observe(this.body);
    }

    this.toolbar.addEventListener('click', (e) => {
      const button = e.target.closest('[data-act]');
      if (button && !button.disabled) this.toolbarAction(button.dataset.act);
    });
    this.pathbar.addEventListener('click', (e) => {
      const crumb = e.target.closest('.crumbs button');
      if (crumb) {
        this.go(crumb.dataset.path);
        return;
      }
      if (this.pathInput.hidden) this.editPath();
    });
    this.pathInput.addEventListener('keydown', (e) => this.pathKey(e));
    this.pathInput.addEventListener('blur', () => this.closePathField());
    this.head.addEventListener('click', (e) => {
      const button = e.target.closest('[data-sort]');
      if (button) this.sortBy(button.dataset.sort);
    });

    this.body.addEventListener('mousedown', (e) => this.mouseDown(e));
    this.body.addEventListener('dblclick', (e) => {
      const row = this.rows[this.rowIndexAt(e.target)];
      if (row && !row.fake) this.openRow(row);
    });
    this.body.addEventListener('contextmenu', (e) => this.contextMenu(e));
    this.body.addEventListener('keydown', (e) => this.key(e));

    // The drag arm also follows the pointer outside the list.
    this.windowHandlers = [
      ['mousemove', (e) => this.windowMouseMove(e)],
      ['mouseup', () => this.windowMouseUp()],
    ];
    for (const [type, handler] of this.windowHandlers) window.addEventListener(type, handler);
  }
}

Object.assign(BrowserView.prototype, actionMethods, itemMethods, menuMethods);
