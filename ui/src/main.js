// Composition root of the page: the bridge's invoke becomes `api`, and the parts of the page are
// started in their fixed order (tabs, page-wide listeners, updates, server list, start-up query).
import './style.css';
import '@xterm/xterm/css/xterm.css';

import { invoke } from './bridge.js';
import { createApi } from './lib/api.js';
import { isMacPlatform } from './lib/browse.js';
import { startQuery } from './lib/windows.js';
import { BrowserView, toggleHidden } from './browser.js';
import { initPageEvents } from './page_events.js';
import { getServers, initServerList } from './server_list.js';
import { initTabs, openServer } from './tabs.js';
import { initUpdater } from './updates.js';

const api = createApi(invoke);
const isMac = isMacPlatform(navigator.platform);

initTabs(api, (server, sessionId) => new BrowserView(server, sessionId, api));
initPageEvents({ isMac, toggleHidden });
initUpdater();

const query = startQuery(location.search);
initServerList(api, (server) => openServer(server)).then(() => {
  const server = query.server && getServers().find((s) => s.id === query.server);
  if (server) openServer(server, query.path ?? undefined);
});
