// The server list's pure side: the markup of sidebar entries, home cards and status marks built
// from the records and their probe results, and the checks and record of the server form.
// Every value from a record or a status passes through escapeHtml.
import { escapeHtml, icons } from './markup.js';
import { markName, visibleName } from './names.js';

/** Status of a server: 'loading' while probed, else {online, oomCount, oomLast, error?}. */
const loaded = (status) => status !== undefined && status !== 'loading';

export function statusDotHtml(status, connecting) {
  if (connecting || !loaded(status)) return '<span class="spinner" aria-label="yükleniyor"></span>';
  return status.online
    ? '<span class="dot on" title="Çevrimiçi"></span>'
    : '<span class="dot off" title="Çevrimdışı"></span>';
}

export function oomHtml(status) {
  if (!loaded(status)) return '';
  const { oomCount, oomLast, error } = status;
  if (oomCount === null || oomCount === undefined) {
    return `<span class="muted" title="${escapeHtml(error ?? '')}">bilinmiyor</span>`;
  }
  if (oomCount === 0) return '<span class="muted">OOM yok</span>';
  const last = oomLast ? ` <span class="muted">(son: ${escapeHtml(oomLast)})</span>` : '';
  return `<span class="badge">OOM ${escapeHtml(oomCount)}</span>${last}`;
}

const address = (s) => `${s.user}@${s.host}:${s.port ?? 22}`;

const actionsHtml =
  '<span class="srv-actions">' +
  `<button class="icon-btn" title="Düzenle" data-edit>${icons.edit}</button>` +
  `<button class="icon-btn" title="Sil" data-del>${icons.trash}</button></span>`;

/** One sidebar entry; `state` is {status, connecting, active}. */
export function sidebarEntryHtml(server, { status, connecting, active }) {
  const count = loaded(status) ? status.oomCount : null;
  const badge = typeof count === 'number' && count !== 0
    ? `<span class="badge" title="OOM">${escapeHtml(count)}</span>`
    : '';
  return (
    `<li class="srv${active ? ' active' : ''}" tabindex="0" data-id="${escapeHtml(server.id)}" ` +
    `title="${escapeHtml(address(server))}">${statusDotHtml(status, connecting)}` +
    `<span class="srv-name">${escapeHtml(visibleName(server.name))}</span>${badge}${actionsHtml}</li>`
  );
}

export function cardHtml(server, { status, connecting }) {
  return (
    `<div class="card" tabindex="0" data-id="${escapeHtml(server.id)}">` +
    `<div class="card-head">${statusDotHtml(status, connecting)}<b>${escapeHtml(visibleName(server.name))}</b>${actionsHtml}</div>` +
    `<div class="muted">${escapeHtml(address(server))}</div>` +
    `<div class="card-status">${connecting ? 'Bağlanıyor…' : oomHtml(status)}</div></div>`
  );
}

export const emptyListHtml = '<li class="muted empty">Sunucu yok</li>';
export const addCardHtml = `<button class="card add-card" data-add>${icons.plus}<span>Sunucu ekle</span></button>`;

export const deleteQuestion = (server) => `"${markName(server.name)}" sunucusu silinsin mi?`;

/** The form's markup; the field values are set afterwards as properties, never as markup. */
export function serverFormHtml(editing) {
  const keep = editing ? ' placeholder="Değiştirmemek için boş bırakın"' : '';
  return (
    `<h2>${editing ? 'Sunucuyu düzenle' : 'Sunucu ekle'}</h2><form class="form">` +
    '<label>Ad<input name="name" placeholder="web-1"></label>' +
    '<div class="form-row">' +
    '<label class="grow">Sunucu<input name="host" required placeholder="192.168.1.10" autocapitalize="off" spellcheck="false"></label>' +
    '<label class="port">Port<input name="port" type="number" min="1" max="65535" required></label></div>' +
    '<label>Kullanıcı<input name="user" required autocapitalize="off" spellcheck="false"></label>' +
    '<label>Kimlik doğrulama<select name="auth"><option value="password">Şifre</option>' +
    '<option value="key">Anahtar dosyası</option><option value="agent">SSH agent</option></select></label>' +
    `<label data-auth="password">Şifre<input name="password" type="password"${keep}></label>` +
    '<label data-auth="key">Anahtar dosyası<span class="form-row">' +
    '<input name="keyPath" class="grow" placeholder="~/.ssh/id_ed25519" spellcheck="false">' +
    '<button type="button" class="btn" data-pick>Seç…</button></span></label>' +
    '<div class="modal-actions"><button type="button" class="btn" data-cancel>İptal</button>' +
    '<button type="submit" class="btn primary">Kaydet</button></div></form>'
  );
}

/**
 * The form's own words for the checks the web view makes on its fields (they would show the web
 * view's English otherwise): a field that fails any of its checks shows its text.
 */
export const fieldChecks = Object.freeze({
  host: 'Sunucu adresi gerekli.',
  port: 'Port 1 ile 65535 arasında olmalı.',
  user: 'Kullanıcı adı gerekli.',
});

/** The start values of the form's fields. */
export function formStart(server) {
  if (!server) return { name: '', host: '', port: 22, user: '', auth: 'password', keyPath: '' };
  return {
    name: server.name ?? '',
    host: server.host ?? '',
    port: server.port ?? 22,
    user: server.user ?? '',
    auth: server.auth ?? 'password',
    keyPath: server.keyPath ?? '',
  };
}

/**
 * What a submitted form sends: {server, password} (password undefined keeps the stored one),
 * or {error} with the notice when the form must stay open.
 */
export function formSubmission(fields, editedId) {
  const host = fields.host.trim();
  const user = fields.user.trim();
  const port = Number(String(fields.port).trim() || NaN);
  if (!host || !user || !Number.isInteger(port) || port < 1 || port > 65535) {
    return { error: 'Sunucu, port ve kullanıcı gerekli.' };
  }
  if (fields.auth === 'key' && !fields.keyPath.trim()) return { error: 'Anahtar dosyası seçin.' };
  const server = { id: editedId ?? '', name: fields.name.trim() || host, host, port, user, auth: fields.auth };
  if (fields.auth === 'key') server.keyPath = fields.keyPath.trim();
  const password = fields.auth === 'password' && fields.password !== '' ? fields.password : undefined;
  return { server, password };
}

/** The status the page makes itself when the probe command fails. */
export const failedStatus = (error) => ({
  online: false,
  oomCount: null,
  oomLast: null,
  error: error instanceof Error ? error.message : String(error),
});
