// STAND-IN for the file browser view until it is built: one connected session shown as its
// folder path, with the view interface the tabs rely on (init, focus, refresh, dispose, drag hooks).
import { readShowHidden, writeShowHidden } from './lib/browse.js';

export class StandInView {
  constructor(api, server, sessionId) {
    this.api = api;
    this.server = server;
    this.sessionId = sessionId;
    this.cwd = '/';
    this.el = document.createElement('div');
    this.el.className = 'view';
    this.el.tabIndex = -1;
    this.el.innerHTML =
      '<div class="toolbar"><div class="pathbar"><div class="crumbs"></div></div></div>' +
      '<div class="list"><div class="list-body" tabindex="0"></div></div><div class="statusbar"></div>';
  }

  async init(path) {
    let cwd = null;
    if (path) {
      try {
        await this.api.fsList(this.sessionId, path);
        cwd = path;
      } catch {
        cwd = null;
      }
    }
    if (!cwd) {
      try {
        cwd = await this.api.fsHome(this.sessionId);
      } catch {
        cwd = '/';
      }
    }
    this.cwd = cwd;
    this.el.querySelector('.crumbs').textContent = cwd;
  }

  focus() {
    this.el.querySelector('.list-body').focus();
  }

  refresh() {}

  dispose() {
    this.api.sshDisconnect(this.sessionId).catch(() => {});
    this.el.remove();
  }

  dragOver() {}
  dragLeave() {}
  drop() {}
  dropRemote() {}
}

/** Flips the hidden-files setting and tells this window's views to reload. */
export function toggleHidden() {
  writeShowHidden(localStorage, !readShowHidden(localStorage));
  window.dispatchEvent(new Event('bm-hidden'));
}
