// Composition root of the page: the bridge's invoke becomes `api`; the platform, the page's
// storage and the show-hidden flag are settled once, and the window and transfer functions are
// made over the bridge and the notices; every part of the page receives what it needs from here
// (no part imports the bridge or the notices itself) and is started in its fixed order (tabs, page-wide listeners, updates,
// server list, start-up query).
import './style.css';
import '@xterm/xterm/css/xterm.css';

import * as bridge from './bridge.js';
import * as notices from './notices.js';
import { createApi } from './lib/api.js';
import { isMacPlatform } from './lib/platform.js';
import { pageStorage } from './lib/storage.js';
import { startQuery } from './lib/windows.js';
import { HiddenFiles } from './browser/hidden-files.js';
import { BrowserView } from './browser/view.js';
import { initPageEvents } from './page_events.js';
import { getServers, initServerList } from './server_list.js';
import { getViews, initTabs, openServer } from './tabs.js';
import { createTransfers } from './transfers.js';
import { initUpdater } from './updates.js';
import { createWindows } from './windows.js';

const api = createApi(bridge.invoke);
const isMac = isMacPlatform(navigator.platform);
const storage = pageStorage(() => window.localStorage);
const hidden = new HiddenFiles(storage, window);
const windows = createWindows({ bridge, notices });
const transfers = createTransfers({ bridge, notices });
const page = { api, bridge, notices, isMac, storage, hidden, windows, transfers };

initTabs(page, (server, sessionId) => new BrowserView(server, sessionId, page));

// The page's own count of what it holds (rows, row elements, pending calls, channels), for
// automation and the browser console: a refresh of the same folder must leave it as it was.
window.__BRACKMOOR_PAGE__ = Object.freeze({
  held: () => ({ bridge: bridge.held(), views: getViews().map((view) => view.held()) }),
});
initPageEvents({ ...page, toggleHidden: () => hidden.toggle() });
initUpdater(page);

const query = startQuery(location.search);
initServerList(page, (server) => openServer(server)).then(() => {
  const server = query.server && getServers().find((s) => s.id === query.server);
  if (server) openServer(server, query.path ?? undefined);
});
