// Page-wide routing: drops from the operating system, drag messages from this and other windows,
// folder changes, edit uploads and the hidden-files switch reach the views from here; so do the
// page's two shortcuts and the suppression of the web view's own context menu.
import { markName } from './lib/names.js';
import { dragDone, getActiveView, getViews, springHover } from './tabs.js';

/** Remote paths this window opened for editing; only their uploads are announced here. */
export const editedPaths = new Set();

// The page's notices, given at start.
let notices = null;

// Text fields, text areas and terminals keep their own keys and context menu.
const ownsKeys = (target) =>
  target instanceof Element && !!target.closest('input, textarea, [contenteditable], .xterm');

function onDrop(event) {
  const { type, position, paths } = event ?? {};
  const ratio = window.devicePixelRatio || 1;
  const x = (position?.x ?? 0) / ratio;
  const y = (position?.y ?? 0) / ratio;
  if (type === 'leave') return dragDone();
  if (type === 'drop') {
    getActiveView()?.drop(paths ?? [], x, y);
    return dragDone();
  }
  springHover(x, y);
}

function onCrossDrag(message) {
  if (message.t === 'leave') return dragDone();
  if (message.t === 'over') return springHover(message.x, message.y, message);
  if (message.t === 'drop') {
    getActiveView()?.dropRemote(message);
    dragDone();
  }
}

function onFsChanged({ serverId, dir } = {}) {
  for (const view of getViews()) if (view.server.id === serverId && view.cwd === dir) view.refresh();
}

function onEditSynced({ remote, error } = {}) {
  if (!editedPaths.has(remote)) return;
  const name = markName(remote);
  notices.showToast(error ? `${name} yüklenemedi: ${error}` : `Kaydedildi ve yüklendi: ${name}`);
}

function quietly(registration) {
  Promise.resolve()
    .then(registration)
    .catch(() => {});
}

/** Installs the page-wide listeners over the page's services and its show-hidden switch. */
export function initPageEvents({ bridge, notices: pageNotices, windows, isMac, toggleHidden }) {
  notices = pageNotices;
  const { crossDragSink } = windows;
  quietly(() => bridge.onDragDrop(onDrop));
  crossDragSink.local = onCrossDrag;
  const label = bridge.ownLabel();
  quietly(() =>
    bridge.listen('xdrag', (message) => {
      if (message?.to === label) crossDragSink.local(message);
    }),
  );
  quietly(() => bridge.listen('fs-changed', onFsChanged));
  quietly(() => bridge.listen('edit-synced', onEditSynced));
  window.addEventListener('bm-hidden', () => {
    for (const view of getViews()) view.refresh();
  });

  window.addEventListener('keydown', (e) => {
    if (ownsKeys(e.target)) return;
    const mod = isMac ? e.metaKey : e.ctrlKey;
    if (!mod) return;
    if (e.code === 'KeyN' && !e.shiftKey) {
      e.preventDefault();
      const view = getActiveView();
      windows.openWindow(view?.server.id, view?.cwd);
    } else if (e.code === 'Period' && e.shiftKey) {
      e.preventDefault();
      toggleHidden();
    }
  });

  window.addEventListener('contextmenu', (e) => {
    if (!ownsKeys(e.target)) e.preventDefault();
  });
}
