// The saved servers of this window: the sidebar list and the home cards with their status marks,
// the probes, the delete question and the add/edit form. Each window keeps its own copy; nothing
// here is shared with other windows.
import {
  addCardHtml,
  cardHtml,
  deleteQuestion,
  emptyListHtml,
  failedStatus,
  fieldChecks,
  formStart,
  formSubmission,
  serverFormHtml,
  sidebarEntryHtml,
} from './lib/servers.js';

let api = null;
let bridge = null;
let notices = null;
let windows = null;
let servers = [];
const statuses = new Map(); // server id → 'loading' or the last ServerStatus
const connecting = new Set();
let activeId = null;
let openAction = () => {};

const byId = (id) => servers.find((s) => s.id === id);

export const getServers = () => servers;

export function renderServers() {
  const list = document.getElementById('server-list');
  const cards = document.getElementById('home-cards');
  list.innerHTML = servers.length
    ? servers
        .map((s) =>
          sidebarEntryHtml(s, { status: statuses.get(s.id), connecting: connecting.has(s.id), active: s.id === activeId }),
        )
        .join('')
    : emptyListHtml;
  cards.innerHTML =
    servers.map((s) => cardHtml(s, { status: statuses.get(s.id), connecting: connecting.has(s.id) })).join('') +
    addCardHtml;
}

export function setConnecting(id, on) {
  if (on) connecting.add(id);
  else connecting.delete(id);
  renderServers();
}

export function setActiveServer(id) {
  activeId = id ?? null;
  renderServers();
}

export async function loadStatus(id) {
  statuses.set(id, 'loading');
  renderServers();
  let status;
  try {
    status = await api.serverStatus(id);
  } catch (error) {
    status = failedStatus(error);
  }
  // A server deleted while its probe ran stays out of the table.
  if (byId(id)) statuses.set(id, status);
  renderServers();
}

export async function deleteServer(server) {
  if (!(await notices.confirmDialog(deleteQuestion(server), 'Sil'))) return;
  try {
    await api.serversDelete(server.id);
  } catch (error) {
    notices.showToast(error);
    return;
  }
  servers = servers.filter((s) => s.id !== server.id);
  statuses.delete(server.id);
  renderServers();
}

export function serverForm(server) {
  const modal = notices.openModal(serverFormHtml(!!server));
  const form = modal.el.querySelector('form');
  const field = (name) => form.elements.namedItem(name);
  for (const [name, value] of Object.entries(formStart(server))) field(name).value = value;
  for (const [name, text] of Object.entries(fieldChecks)) {
    const input = field(name);
    // The web view's own verdict decides; only its words are replaced. It is asked again on each
    // edit and when a submission finds the field invalid (before the message shows), never ahead:
    // a value set without an edit must not keep a verdict about the old one.
    const judge = () => {
      input.setCustomValidity('');
      if (!input.validity.valid) input.setCustomValidity(text);
    };
    for (const type of ['input', 'change', 'invalid']) input.addEventListener(type, judge);
  }

  const showSections = () => {
    for (const section of form.querySelectorAll('[data-auth]')) section.hidden = section.dataset.auth !== field('auth').value;
  };
  showSections();
  field('auth').addEventListener('change', showSections);

  form.querySelector('[data-cancel]').addEventListener('click', () => modal.close());
  form.querySelector('[data-pick]').addEventListener('click', async () => {
    try {
      const path = await bridge.openFileDialog({
        title: 'Anahtar dosyası seç',
        multiple: false,
        directory: false,
        // Keys live in ~/.ssh; a private key chosen here does not belong among the recent files.
        defaultPath: '~/.ssh',
        recent: false,
      });
      if (typeof path === 'string' && path) field('keyPath').value = path;
    } catch (error) {
      notices.showToast(error);
    }
  });

  let saving = false;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    // One save at a time: a second Enter while the first is on its way would add the server twice.
    if (saving) return;
    const names = ['name', 'host', 'port', 'user', 'auth', 'password', 'keyPath'];
    const sent = formSubmission(Object.fromEntries(names.map((n) => [n, field(n).value])), server?.id);
    if (sent.error) {
      notices.showToast(sent.error);
      return;
    }
    saving = true;
    const saved = await notices.toastErrors(api.serversSave(sent.server, sent.password));
    saving = false;
    if (!saved) return;
    modal.close();
    const at = servers.findIndex((s) => s.id === saved.id);
    if (at >= 0) servers[at] = saved;
    else servers.push(saved);
    loadStatus(saved.id);
  });

  (server ? field('host') : field('name')).focus();
  return modal;
}

function serverMenu(server, e) {
  notices.showMenu(e.clientX, e.clientY, [
    { label: 'Bağlan', action: () => openAction(server) },
    { label: 'Yeni pencerede bağlan', action: () => windows.openWindow(server.id) },
    '-',
    { label: 'Düzenle…', action: () => serverForm(server) },
    { label: 'Sil', action: () => deleteServer(server) },
  ]);
}

function wire(area) {
  area.addEventListener('click', (e) => {
    if (e.target.closest('[data-add]')) return serverForm();
    const server = byId(e.target.closest('[data-id]')?.dataset.id);
    if (!server) return;
    if (e.target.closest('[data-edit]')) return serverForm(server);
    if (e.target.closest('[data-del]')) return deleteServer(server);
    openAction(server);
  });
  area.addEventListener('keydown', (e) => {
    // Buttons click themselves on Enter; entries and cards need it done for them.
    if (e.key !== 'Enter' || e.target.closest('button')) return;
    if (!e.target.matches('[data-id]')) return;
    e.preventDefault();
    e.target.click();
  });
  area.addEventListener('contextmenu', (e) => {
    const server = byId(e.target.closest('[data-id]')?.dataset.id);
    if (!server) return;
    e.preventDefault();
    serverMenu(server, e);
  });
}

/** Wires the list, loads it and starts one probe per server; resolves once the list is shown. */
export async function initServerList(services, open) {
  ({ api, bridge, notices, windows } = services);
  openAction = open;
  document.getElementById('add-server').addEventListener('click', () => serverForm());
  wire(document.getElementById('server-list'));
  wire(document.getElementById('home-cards'));
  servers = (await notices.toastErrors(api.serversList())) ?? [];
  if (!Array.isArray(servers)) servers = [];
  renderServers();
  for (const s of servers) loadStatus(s.id);
}
