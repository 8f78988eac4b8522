// Connection tabs of this window: connecting to a server, showing and closing its view, the tab
// strip and its menus, and switching tabs while something is dragged over them.
import { markName } from './lib/names.js';
import { indexAfterClose, springDelay, tabHtml } from './lib/tabs.js';
import { setActiveServer, setConnecting } from './server_list.js';

let api = null;
let notices = null;
let windows = null;
let makeView = null;
const views = [];
let active = null;
const pending = new Set(); // ids of servers this window is connecting to
let hovered = null;
let springTimer = null;

export const getViews = () => views;
export const getActiveView = () => active;

export function renderViewTabs() {
  const strip = document.getElementById('tabs');
  strip.hidden = views.length === 0;
  strip.innerHTML = views.map((v, i) => tabHtml(v.server, i, v === active)).join('');
  setActiveServer(active ? active.server.id : null);
}

export function showView(view) {
  active = view ?? null;
  for (const v of views) v.el.hidden = v !== active;
  document.getElementById('home').hidden = !!active;
  renderViewTabs();
  active?.focus();
}

export function closeView(view) {
  const index = views.indexOf(view);
  if (index < 0) return;
  views.splice(index, 1);
  view.dispose();
  if (view !== active) return renderViewTabs();
  const next = indexAfterClose(index, views.length);
  showView(next >= 0 ? views[next] : null);
}

/** Shows the server's tab, connecting first when this window has none for it. */
export async function openServer(server, path) {
  const existing = views.find((v) => v.server.id === server.id);
  if (existing) return showView(existing);
  if (pending.has(server.id)) return;
  pending.add(server.id);
  setConnecting(server.id, true);
  let sessionId;
  try {
    sessionId = await api.sshConnect(server.id);
  } catch (error) {
    notices.showToast(`${markName(server.name)}: ${error instanceof Error ? error.message : error}`);
    return;
  } finally {
    pending.delete(server.id);
    setConnecting(server.id, false);
  }
  const view = makeView(server, sessionId);
  views.push(view);
  document.getElementById('views').append(view.el);
  showView(view);
  await view.init(path ?? undefined);
}

function clearSpring() {
  clearTimeout(springTimer);
  springTimer = null;
  for (const tab of document.querySelectorAll('#tabs .tab.spring')) tab.classList.remove('spring');
}

/** A drag at page point (x, y): an inactive tab under it is shown after a moment. */
export function springHover(x, y, message) {
  const tab = document.elementFromPoint(x, y)?.closest('#tabs .tab');
  const view = tab ? views[Number(tab.dataset.i)] ?? null : null;
  if (view !== hovered) {
    clearSpring();
    hovered = view;
    if (view && view !== active) {
      tab.classList.add('spring');
      springTimer = setTimeout(() => {
        clearSpring();
        showView(view);
      }, springDelay);
    }
  }
  active?.dragOver(x, y, message?.src);
}

export function dragDone() {
  clearSpring();
  hovered = null;
  active?.dragLeave();
}

function tabOf(target) {
  const tab = target.closest('.tab');
  return tab ? views[Number(tab.dataset.i)] : undefined;
}

/** The tab strip's press and menu handlers and the home button, over the page's services. */
export function initTabs(services, viewFactory) {
  ({ api, notices, windows } = services);
  makeView = viewFactory;
  const strip = document.getElementById('tabs');
  strip.addEventListener('mousedown', (e) => {
    if (e.button === 2) return;
    const view = tabOf(e.target);
    if (!view) return;
    if (e.button === 1) e.preventDefault(); // no autoscroll from the middle button
    if (e.button === 1 || e.target.closest('[data-close]')) return closeView(view);
    showView(view);
  });
  // A tab reached by the keyboard is shown with Enter or Space, like a press.
  strip.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    if (!e.target.matches('.tab')) return;
    const view = tabOf(e.target);
    if (!view) return;
    e.preventDefault();
    showView(view);
    strip.querySelector(`.tab[data-i="${views.indexOf(view)}"]`)?.focus();
  });
  // The close button pressed by the keyboard (a press of the mouse closed the tab on mousedown).
  strip.addEventListener('click', (e) => {
    if (e.detail !== 0 || !e.target.closest('[data-close]')) return;
    const view = tabOf(e.target);
    if (view) closeView(view);
  });
  strip.addEventListener('contextmenu', (e) => {
    const view = tabOf(e.target);
    if (!view) return;
    e.preventDefault();
    notices.showMenu(e.clientX, e.clientY, [
      {
        label: 'Yeni pencereye taşı',
        // The tab stays when the new window could not be made, so the user keeps the session.
        action: async () => {
          if (await windows.openWindow(view.server.id, view.cwd)) closeView(view);
        },
      },
      { label: 'Yeni pencerede kopyasını aç', action: () => windows.openWindow(view.server.id, view.cwd) },
      '-',
      { label: 'Kapat', action: () => closeView(view) },
    ]);
  });
  document.getElementById('home-btn').addEventListener('click', () => showView(null));
}
