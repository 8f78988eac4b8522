// The pure side of notices, menus and dialogs: escaping outside text for markup, the
// text a notice shows, where a context menu lands, and the icon set. The DOM builders
// use these; nothing here touches the page.

const htmlEntities = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Outside text made safe to place into markup, inside elements and quoted attributes. */
export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (ch) => htmlEntities[ch]);
}

/** What a notice shows: a text as it is, an error's message, anything else as JSON. */
export function noticeText(message) {
  if (typeof message === 'string') return message;
  if (message instanceof Error) return message.message;
  return JSON.stringify(message) ?? String(message);
}

/** Milliseconds a notice stays. */
export const noticeLifetime = 8000;

/** A menu's top-left corner: at the pointer, but kept 4 px inside the window. */
export function menuPosition(x, y, menuWidth, menuHeight, windowWidth, windowHeight) {
  return {
    left: Math.min(x, windowWidth - menuWidth - 4),
    top: Math.min(y, windowHeight - menuHeight - 4),
  };
}

/** A 16 × 16 inline image hidden from assistive technology. */
export function svgIcon(inner, extra = '') {
  const attrs = extra ? ` ${extra}` : '';
  return `<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"${attrs}>${inner}</svg>`;
}

const lineAttrs = 'fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"';

/** A line icon from one path, drawn in the current text colour. */
export function strokeIcon(d) {
  return svgIcon(`<path d="${d}"/>`, lineAttrs);
}

const filePage =
  '<path d="M3.5 1.5h6l3 3v10h-9z" fill="var(--file-bg)" stroke="var(--file-line)"/>' +
  '<path d="M9.5 1.5v3h3" fill="none" stroke="var(--file-line)"/>';

export const icons = Object.freeze({
  folder: svgIcon(
    '<path d="M1.5 3.5a1 1 0 0 1 1-1h3.6l1.5 1.5h5.9a1 1 0 0 1 1 1v7.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="var(--folder)"/>' +
      '<path d="M1.5 6h13v6.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="var(--folder-front)"/>',
  ),
  file: svgIcon(filePage),
  link: svgIcon(
    filePage +
      '<path d="M5.5 11.5l4-4M7 7.5h2.5V10" fill="none" stroke="var(--accent)" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round"/>',
  ),
  back: strokeIcon('M10 3L5 8l5 5'),
  forward: strokeIcon('M6 3l5 5-5 5'),
  up: strokeIcon('M8 13V3M3.5 7.5L8 3l4.5 4.5'),
  refresh: strokeIcon('M13 8a5 5 0 1 1-1.5-3.6M13 2.5v3h-3'),
  newFolder: strokeIcon('M1.5 4a1 1 0 0 1 1-1h3.5l1.5 1.5h6a1 1 0 0 1 1 1V12a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1zM8 7v4M6 9h4'),
  upload: strokeIcon('M8 11V2.5M4.5 6L8 2.5 11.5 6M2.5 11v2.5h11V11'),
  terminal: strokeIcon('M2 3h12v10H2zM4.5 6l2 2-2 2M8 10.5h3.5'),
  split: strokeIcon('M2 3h12v10H2zM8 3v10'),
  plus: strokeIcon('M8 3v10M3 8h10'),
  edit: strokeIcon('M10.5 2.5l3 3-8 8h-3v-3z'),
  trash: strokeIcon('M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 9h5.6l.7-9'),
  close: strokeIcon('M4 4l8 8M12 4l-8 8'),
});
