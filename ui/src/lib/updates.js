// The update notices' pure side: what the update bar shows in each state, the download
// percentage, which offers a check takes, and the release-notes text.
import { escapeHtml } from './markup.js';

export const skipKey = 'brackmoor.update.skip';
export const checkTimeout = 30000;
export const downloadTimeout = 900000;
export const firstCheckDelay = 3000;
export const checkPeriod = 21600000;

/**
 * The bar's markup: '' (hidden) with no pending update; otherwise the ready offer, the download
 * (percent null while the size is unknown) or the restart offer.
 */
export function updateBarHtml({ pending, installed, downloading, percent }) {
  if (!pending) return '';
  const version = escapeHtml(pending.version);
  if (downloading) {
    return percent === null || percent === undefined
      ? '<span>İndiriliyor…</span><progress max="100"></progress>'
      : `<span>İndiriliyor %${percent}</span><progress max="100" value="${percent}"></progress>`;
  }
  if (installed) {
    return (
      `<span class="grow">Brackmoor ${version} kuruldu</span>` +
      '<button class="btn primary" data-act="restart">Yeniden başlat</button>'
    );
  }
  return (
    `<span class="grow">Brackmoor ${version} hazır</span>` +
    '<button class="btn primary" data-act="install">Güncelle</button>' +
    '<button class="btn" data-act="notes">Notlar</button>' +
    '<button class="btn" data-act="skip">Atla</button>'
  );
}

/** Percentage received, or null while the total is unknown (0). */
export const downloadPercent = (received, total) =>
  total ? Math.min(100, Math.round((received * 100) / total)) : null;

/** A manual check takes every offer; a silent one skips the version the user chose to skip. */
export const takesOffer = (silent, version, skipped) => !silent || version !== skipped;

export const notesText = (body) => (typeof body === 'string' && body.trim()) || 'Sürüm notu yok.';
