// Where one file view is: the shown folder, the home folder and the Back/Forward history;
// listing a folder into the list, the breadcrumbs and the typed path, and opening an item
// (a folder or a link to one is shown, anything else opened on this computer).

import { crumbTargets, expandHome, marksAfterListing } from '../lib/browse.js';
import { joinPath, parentDir } from '../lib/helpers.js';
import { visibleName } from '../lib/names.js';

export class Navigation {
  #cwd = '';
  #home = '/';
  #hist = [];
  #fwd = [];
  // Listings may come back in any order: only the folder asked for last is shown. `#asked` counts
  // the requests; `#target` is the folder on its way to the list (and whether it joins the history).
  #asked = 0;
  #target = null;

  /** `view` gives the session, the list, the selection, the elements and the page's services. */
  constructor(view) {
    this.view = view;
  }

  get cwd() {
    return this.#cwd;
  }

  get home() {
    return this.#home;
  }

  /** Folders for Back and Forward, last entry on top (read only). */
  get hist() {
    return this.#hist;
  }

  get fwd() {
    return this.#fwd;
  }

  /** A row's remote path in the shown folder. */
  remote(row) {
    return joinPath(this.#cwd, row.name);
  }

  async init(path) {
    const { api, notices } = this.view.page;
    try {
      this.#home = await api.fsHome(this.view.sessionId);
    } catch (error) {
      notices.showToast(error);
      this.#home = '/';
    }
    if (path && (await this.go(path, false))) return;
    if (!(await this.go(this.#home, false))) await this.go('/', false);
  }

  /** Lists the shown folder again; before the first listing there is nothing to reload. */
  refresh() {
    // While another folder is on its way, that one is what the view is about to show.
    if (this.#target) return this.go(this.#target.path, this.#target.push);
    if (!this.#cwd) return Promise.resolve(false);
    return this.go(this.#cwd, false);
  }

  /** Shows a folder (listing it unless given); false when its listing failed. A listing that a
   * later request overtook is dropped (true: the later request decides what is shown). */
  async go(path, push = true, listing = undefined) {
    const { view } = this;
    const { list, selection } = view;
    const asked = ++this.#asked;
    let result = listing;
    if (!result) {
      this.#target = { path, push };
      try {
        result = await view.page.api.fsList(view.sessionId, path);
      } catch (error) {
        if (asked !== this.#asked) return true;
        this.#target = null;
        view.page.notices.showToast(error);
        return false;
      }
    }
    if (asked !== this.#asked) return true;
    this.#target = null;
    const old = this.#cwd;
    if (push && old && old !== result.path) {
      this.#hist.push(old);
      this.#fwd = [];
    }
    const previous = { sel: selection.names, cursorName: selection.cursorName() };
    this.#cwd = result.path;
    list.show(result, view.page.hidden.shown);
    const marks = marksAfterListing(old, this.#cwd, list.rows, previous);
    selection.set(marks.sel, marks.cursor);
    if (old !== this.#cwd) list.body.scrollTop = 0;
    if (selection.cursor >= 0) list.reveal(selection.cursor);
    this.crumbs();
    list.render(true);
    return true;
  }

  async histMove(from, to) {
    if (!from.length) return;
    const path = from.pop();
    const previous = this.#cwd;
    if (await this.go(path, false)) {
      to.push(previous);
      // go() set the buttons before the folder left joined its list.
      this.historyButtons();
    } else from.push(path);
  }

  back() {
    return this.histMove(this.#hist, this.#fwd);
  }

  forward() {
    return this.histMove(this.#fwd, this.#hist);
  }

  up() {
    return this.go(parentDir(this.#cwd));
  }

  crumbs() {
    const root = document.createElement('button');
    root.textContent = '/';
    root.dataset.path = '/';
    const parts = [root];
    for (const { name, path } of crumbTargets(this.#cwd)) {
      const sep = document.createElement('span');
      sep.className = 'sep';
      sep.textContent = '›';
      const button = document.createElement('button');
      button.textContent = visibleName(name);
      button.dataset.path = path;
      parts.push(sep, button);
    }
    this.view.crumbsEl.replaceChildren(...parts);
    this.historyButtons();
  }

  historyButtons() {
    const { buttons } = this.view;
    buttons.back.disabled = this.#hist.length === 0;
    buttons.fwd.disabled = this.#fwd.length === 0;
    buttons.up.disabled = this.#cwd === '/';
  }

  // ---- the typed path -----------------------------------------------------------------

  editPath() {
    const { crumbsEl, pathInput } = this.view;
    crumbsEl.hidden = true;
    pathInput.hidden = false;
    pathInput.value = visibleName(this.#cwd);
    pathInput.focus();
    pathInput.select();
  }

  /**
   * The path a typed text means. The field starts from the shown folder as the crumbs show it,
   * with disguising characters written out: left so, or only added to at its end, the text
   * stands for the shown folder's real path; a path typed afresh is taken as typed.
   */
  typedPath(text) {
    const shown = visibleName(this.#cwd);
    if (shown === this.#cwd || !text.startsWith(shown)) return text;
    return this.#cwd + text.slice(shown.length);
  }

  closePathField() {
    this.view.pathInput.hidden = true;
    this.view.crumbsEl.hidden = false;
  }

  async pathKey(e) {
    const { pathInput, list } = this.view;
    if (e.key === 'Enter') {
      e.preventDefault();
      const text = expandHome(this.typedPath(pathInput.value), this.#home);
      this.closePathField();
      if (text) {
        // The list takes the keys at once: a key pressed while the folder is on its way (Backspace
        // to go up again) is the list's, not lost on the page.
        list.body.focus();
        await this.go(text);
      }
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.closePathField();
      list.body.focus();
    }
  }

  // ---- opening ------------------------------------------------------------------------

  async openRow(row) {
    const { api, notices } = this.view.page;
    const { sessionId } = this.view;
    const path = this.remote(row);
    if (row.e.kind === 'dir') return this.go(path);
    if (row.e.kind === 'link') {
      const listing = await api.fsList(sessionId, path).catch(() => null);
      if (listing) return this.go(path, true, listing);
    }
    document.body.classList.add('busy');
    try {
      await api.fsOpen(sessionId, path);
    } catch (error) {
      notices.showToast(error);
    } finally {
      document.body.classList.remove('busy');
    }
    return undefined;
  }

  openSelected() {
    const rows = this.view.selection.selected();
    if (rows.length === 1) return this.openRow(rows[0]);
    return Promise.all(rows.filter((row) => row.e.kind !== 'dir').map((row) => this.openRow(row)));
  }
}
