// The tab strip's pure side: the markup of one tab and which tab is shown after a close.
import { escapeHtml, icons } from './markup.js';
import { visibleName } from './names.js';

export function tabHtml(server, index, active) {
  return (
    `<div class="tab${active ? ' active' : ''}" data-i="${index}" tabindex="0" title="${escapeHtml(`${server.user}@${server.host}`)}">` +
    `<span>${escapeHtml(visibleName(server.name))}</span>` +
    `<button class="icon-btn" data-close title="Kapat">${icons.close}</button></div>`
  );
}

/** After closing the active tab at `index`: its right-hand neighbour, else the new last, else none (-1). */
export const indexAfterClose = (index, remaining) => Math.min(index, remaining - 1);

/** Spring delay before an inactive tab under a drag is shown. */
export const springDelay = 500;
