// Update notices: the version line, manual and (in the window `main`) periodic checks, the update
// bar with its install, notes and skip actions, download progress and the restart offer.
import {
  checkPeriod,
  checkTimeout,
  downloadPercent,
  downloadTimeout,
  firstCheckDelay,
  notesText,
  skipKey,
  takesOffer,
  updateBarHtml,
} from './lib/updates.js';

const state = { busy: false, pending: null, installed: false, downloading: false, percent: null };
// The running version, read once; empty when the shell cannot tell it.
let version = Promise.resolve('');
// The page's bridge and notices, and its storage, where a skipped version is remembered.
let bridge = null;
let notices = null;
let storage = null;

const errorText = (error) => (error instanceof Error ? error.message : String(error));

function readSkipped() {
  try {
    return storage.getItem(skipKey);
  } catch {
    return null;
  }
}

// Releasing an offer in the shell is best effort: a failure changes nothing the user sees.
function release(offer) {
  Promise.resolve()
    .then(() => offer.close?.())
    .catch(() => {});
}

export function renderUpdateBar() {
  const bar = document.getElementById('update-bar');
  bar.innerHTML = updateBarHtml(state);
  bar.hidden = !state.pending;
}

export async function checkForUpdate(silent = false) {
  if (state.busy) return;
  if (state.pending) {
    if (!silent) renderUpdateBar();
    return;
  }
  state.busy = true;
  try {
    const offer = await bridge.checkUpdate({ timeout: checkTimeout });
    if (offer) {
      if (takesOffer(silent, offer.version, readSkipped())) {
        state.pending = offer;
        state.installed = false;
        renderUpdateBar();
      } else {
        release(offer);
      }
    } else if (!silent) {
      notices.showToast(`Brackmoor güncel (${await version})`, true);
    }
  } catch (error) {
    if (!silent) notices.showToast(`Güncelleme denetlenemedi: ${errorText(error)}`);
  } finally {
    state.busy = false;
  }
}

export async function installUpdate() {
  const offer = state.pending;
  if (!offer || state.busy) return;
  state.busy = true;
  state.downloading = true;
  state.percent = null;
  renderUpdateBar();
  let total = 0;
  let received = 0;
  try {
    await offer.download((event) => {
      if (event.kind === 'start') {
        total = event.total || 0;
      } else if (event.kind === 'progress') {
        received += event.length;
        const percent = downloadPercent(received, total);
        if (percent !== null && percent !== state.percent) {
          state.percent = percent;
          renderUpdateBar();
        }
      }
    }, downloadTimeout);
    await offer.install();
    state.installed = true;
  } catch (error) {
    notices.showToast(`Güncelleme kurulamadı: ${errorText(error)}`);
  } finally {
    state.busy = false;
    state.downloading = false;
    renderUpdateBar();
  }
}

export function showNotes() {
  if (!state.pending) return;
  const modal = notices.openModal(
    `<h2>Brackmoor ${notices.escapeHtml(state.pending.version)}</h2><p class="modal-text notes"></p>` +
      '<div class="modal-actions"><button class="btn" data-close>Kapat</button></div>',
  );
  modal.el.querySelector('.notes').textContent = notesText(state.pending.body);
  const close = modal.el.querySelector('[data-close]');
  close.addEventListener('click', () => modal.close());
  close.focus();
}

export function skipUpdate() {
  const offer = state.pending;
  if (!offer) return;
  try {
    storage.setItem(skipKey, offer.version);
  } catch {
    // Without storage the skip lasts until the page closes.
  }
  release(offer);
  state.pending = null;
  state.installed = false;
  renderUpdateBar();
}

export function initUpdater(services) {
  ({ bridge, notices, storage } = services);
  document.getElementById('check-update').addEventListener('click', () => checkForUpdate(false));
  document.getElementById('update-bar').addEventListener('click', (e) => {
    const act = e.target.closest('[data-act]')?.dataset.act;
    if (act === 'install') installUpdate();
    else if (act === 'notes') showNotes();
    else if (act === 'skip') skipUpdate();
    else if (act === 'restart') bridge.restartApp().catch((error) => notices.showToast(error));
  });
  version = Promise.resolve()
    .then(() => bridge.appVersion())
    .then((v) => {
      document.getElementById('side-version').textContent = `v${v}`;
      return String(v);
    })
    .catch(() => '');
  if (bridge.ownLabel() === 'main') {
    setTimeout(() => checkForUpdate(true), firstCheckDelay);
    setInterval(() => checkForUpdate(true), checkPeriod);
  }
}
