// The file browser of one connection tab: one remote folder of the tab's session as a
// virtualised, sortable list with toolbar, path bar, delete bar, status bar and terminal
// drawer. The view builds its elements and composes the parts that own its state, each
// with one owner:
//   nav       Navigation    the shown folder, home, history, breadcrumbs, path field, opening
//   list      FileList      the rows, their sort, rendering, drop-target mark, status bar
//   selection Selection     selected names, cursor, anchor, type-ahead
//   actions   ItemActions   clipboard, paste and drops, uploads, downloads, drag-out
//   commands  ItemCommands  duplicate, archives, permissions, edit, rename, new items, delete
//   menus     BrowserMenus  the context menus and the commands typed into the drawer
// Keys and the mouse on the list are routed to them here. `page` holds what the page shares:
// {api, bridge, notices, isMac, storage, hidden}.

import './browser.css';
import { cursorKeyTarget, pageStep } from '../lib/browse.js';
import { icons } from '../lib/markup.js';
import { modHeld, toolbarHints } from '../lib/platform.js';
import { listColumns } from '../lib/rows.js';
import { TerminalDrawer } from '../terminal.js';
import { FileList } from './file-list.js';
import { ItemActions } from './item-actions.js';
import { ItemCommands } from './item-commands.js';
import { BrowserMenus } from './menus.js';
import { Navigation } from './navigation.js';
import { Selection } from './selection.js';

function viewMarkup(isMac) {
  const keyHints = toolbarHints(isMac);
  return (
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
    '<div class="statusbar"></div><div class="divider" hidden></div><div class="drawer" hidden></div>'
  );
}

const dragThreshold = 5;

export class BrowserView {
  constructor(server, sessionId, page) {
    this.server = server;
    this.sessionId = sessionId;
    this.page = page;
    this.armed = null;

    this.el = document.createElement('div');
    this.el.className = 'view';
    this.el.innerHTML = viewMarkup(page.isMac);
    const q = (selector) => this.el.querySelector(selector);
    this.toolbar = q('.toolbar');
    this.pathbar = q('.pathbar');
    this.crumbsEl = q('.crumbs');
    this.pathInput = q('.path-input');
    this.confirmBar = q('.confirm-bar');
    this.drawerEl = q('.drawer');
    this.buttons = Object.fromEntries([...this.toolbar.querySelectorAll('[data-act]')].map((b) => [b.dataset.act, b]));

    this.list = new FileList({
      list: q('.list'),
      head: q('.list-head'),
      body: q('.list-body'),
      spacer: q('.spacer'),
      rows: q('.rows'),
      status: q('.statusbar'),
    });
    this.selection = new Selection(this.list);
    this.list.selection = this.selection;
    this.nav = new Navigation(this);
    this.actions = new ItemActions(this, page);
    this.commands = new ItemCommands(this, page);
    this.menus = new BrowserMenus(this);
    this.term = new TerminalDrawer(sessionId, this.drawerEl, q('.divider'), page, () => this.menus.markTermButton());
    this.wire();
  }

  // ---- what the page asks of a view ---------------------------------------------------

  get cwd() {
    return this.nav.cwd;
  }

  init(path) {
    return this.nav.init(path);
  }

  focus() {
    this.list.body.focus();
    this.list.render(true);
  }

  refresh() {
    return this.nav.refresh();
  }

  drop(paths, x, y) {
    return this.actions.drop(paths, x, y);
  }

  dropRemote(message) {
    return this.actions.dropRemote(message);
  }

  dragOver(x, y, source) {
    this.actions.dragOver(x, y, source);
  }

  dragLeave() {
    this.actions.dragLeave();
  }

  /** What this view holds now (the page's own count): the list's, the selected names, the history. */
  held() {
    return { ...this.list.held(), selected: this.selection.size, history: this.nav.hist.length + this.nav.fwd.length };
  }

  dispose() {
    this.term.dispose();
    this.page.api.sshDisconnect(this.sessionId).catch(() => {});
    this.selection.dispose();
    for (const [type, handler] of this.windowHandlers) window.removeEventListener(type, handler);
    this.resizeObserver?.disconnect();
    this.el.remove();
  }

  // ---- keys ---------------------------------------------------------------------------

  /** The action of a key on the list body, or null to let it pass to the page. */
  keyAction(e) {
    const { nav, selection, actions, commands, list } = this;
    const { isMac } = this.page;
    const mod = modHeld(e, isMac);
    const { key, altKey: alt, shiftKey: shift } = e;
    if (key === 'ArrowUp' && (mod || alt)) return () => nav.up();
    if ((key === 'ArrowDown' || key === 'o') && mod) return () => nav.openSelected();
    const target = cursorKeyTarget(key, selection.cursor, list.rows.length, pageStep(list.body.clientHeight));
    if (target !== null) return () => selection.move(target, shift);
    if (key === 'Enter') return () => (isMac ? commands.rename() : nav.openSelected());
    if (key === 'F2') return () => commands.rename();
    if (key === 'Delete' || (key === 'Backspace' && mod)) return () => commands.askDelete();
    if (key === 'Backspace') return () => nav.up();
    if ((key === 'n' || key === 'N') && mod && shift) return () => commands.newFolder();
    if (mod) {
      const letter = key.toLowerCase();
      if (letter === 'c') return () => actions.copy(false);
      if (letter === 'x') return () => actions.copy(true);
      if (letter === 'v') return () => actions.paste();
      if (letter === 'd') return () => commands.duplicate();
    }
    if (key === 'a' && mod) return () => selection.all();
    if ((key === 'l' && mod) || (key.toLowerCase() === 'g' && mod && shift)) return () => nav.editPath();
    if ((key === '[' && mod) || (key === 'ArrowLeft' && alt)) return () => nav.back();
    if ((key === ']' && mod) || (key === 'ArrowRight' && alt)) return () => nav.forward();
    if (key === 'Escape') return () => selection.only(-1);
    if ([...key].length === 1 && !mod && !alt) return () => selection.typeAhead(key);
    return null;
  }

  key(e) {
    const action = this.keyAction(e);
    if (!action) return;
    e.preventDefault();
    action();
  }

  // ---- mouse --------------------------------------------------------------------------

  mouseDown(e) {
    const { list, selection } = this;
    const { isMac } = this.page;
    list.body.focus();
    const mod = modHeld(e, isMac);
    const index = list.rowIndexAt(e.target);
    const row = list.rows[index];
    if (!row) {
      if (e.button === 0 && !mod && !e.shiftKey) selection.only(-1);
      return;
    }
    if (row.fake) return;
    if (e.button !== 0) {
      if (!selection.has(row.name)) selection.only(index);
      return;
    }
    if (isMac && e.ctrlKey) return;
    if (e.shiftKey) {
      selection.range(selection.anchor, index);
    } else if (mod) {
      selection.toggle(index);
    } else {
      const wasSelected = selection.has(row.name);
      if (!wasSelected) selection.only(index);
      this.armed = { x: e.clientX, y: e.clientY, row: wasSelected ? index : -1 };
    }
  }

  windowMouseMove(e) {
    const armed = this.armed;
    if (!armed || !(e.buttons & 1)) return;
    if (Math.abs(e.clientX - armed.x) + Math.abs(e.clientY - armed.y) < dragThreshold) return;
    this.armed = null;
    const rows = this.selection.selected();
    if (rows.length) this.page.windows.startCrossDrag(this.actions.srcOf(rows), () => this.actions.nativeDrag(rows));
  }

  windowMouseUp() {
    const armed = this.armed;
    this.armed = null;
    if (armed && armed.row >= 0) this.selection.only(armed.row);
  }

  contextMenu(e) {
    e.preventDefault();
    const { list, selection } = this;
    const index = list.rowIndexAt(e.target);
    const row = list.rows[index];
    if (row && !row.fake) {
      if (!selection.has(row.name)) selection.only(index);
      this.menus.menu(e.clientX, e.clientY, row);
      return;
    }
    if (!row) selection.only(-1);
    this.menus.menu(e.clientX, e.clientY);
  }

  // ---- wiring -------------------------------------------------------------------------

  toolbarAction(act) {
    const { nav, commands, actions, menus, term } = this;
    switch (act) {
      case 'back':
        return nav.back();
      case 'fwd':
        return nav.forward();
      case 'up':
        return nav.up();
      case 'refresh':
        return nav.refresh();
      case 'mkdir':
        return commands.newFolder();
      case 'upload':
        return actions.pickUpload();
      case 'term':
        return term.visible ? menus.syncTermBtn(term.hide()) : menus.openInTerminal(nav.cwd);
      default:
        return undefined;
    }
  }

  wire() {
    const { list, nav } = this;
    const body = list.body;
    let frame = 0;
    body.addEventListener(
      'scroll',
      () => {
        if (frame) return;
        frame = requestAnimationFrame(() => {
          frame = 0;
          list.render();
        });
      },
      { passive: true },
    );
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(() => list.render());
      this.resizeObserver.observe(body);
    }

    this.toolbar.addEventListener('click', (e) => {
      const button = e.target.closest('[data-act]');
      if (button && !button.disabled) this.toolbarAction(button.dataset.act);
    });
    this.pathbar.addEventListener('click', (e) => {
      const crumb = e.target.closest('.crumbs button');
      if (crumb) {
        nav.go(crumb.dataset.path);
        return;
      }
      if (this.pathInput.hidden) nav.editPath();
    });
    this.pathInput.addEventListener('keydown', (e) => nav.pathKey(e));
    this.pathInput.addEventListener('blur', () => nav.closePathField());
    list.head.addEventListener('click', (e) => {
      const button = e.target.closest('[data-sort]');
      if (button) list.sortBy(button.dataset.sort);
    });

    body.addEventListener('mousedown', (e) => this.mouseDown(e));
    body.addEventListener('dblclick', (e) => {
      const row = list.rows[list.rowIndexAt(e.target)];
      if (row && !row.fake) nav.openRow(row);
    });
    body.addEventListener('contextmenu', (e) => this.contextMenu(e));
    body.addEventListener('keydown', (e) => this.key(e));

    // The drag arm also follows the pointer outside the list.
    this.windowHandlers = [
      ['mousemove', (e) => this.windowMouseMove(e)],
      ['mouseup', () => this.windowMouseUp()],
    ];
    for (const [type, handler] of this.windowHandlers) window.addEventListener(type, handler);
  }
}
