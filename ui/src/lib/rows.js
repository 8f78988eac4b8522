// The file list's rows as markup: the columns, a row's icon and escaped cells, the placeholder
// row of a new item, and the classes of a rendered row.

import { formatDate, formatSize } from './helpers.js';
import { escapeHtml, icons } from './markup.js';
import { visibleName } from './names.js';

/** A row's height in pixels, equal to the style sheet's. */
export const rowHeight = 24;

/** The list's columns: sort key, header text, cell text of an entry, cell class. */
export const listColumns = [
  { key: 'name', header: 'Ad', cell: (e) => visibleName(e.name), cls: 'c-name' },
  { key: 'size', header: 'Boyut', cell: (e) => (e.kind === 'dir' ? '—' : formatSize(e.size)), cls: 'c-size' },
  { key: 'mtime', header: 'Değiştirilme', cell: (e) => formatDate(e.mtime), cls: 'c-date' },
  { key: 'perms', header: 'İzinler', cell: (e) => visibleName(e.perms), cls: 'c-perm' },
  { key: 'owner', header: 'Sahip', cell: (e) => visibleName(e.owner), cls: 'c-owner' },
];

export const kindIcon = (kind) => (kind === 'dir' ? icons.folder : kind === 'link' ? icons.link : icons.file);

/**
 * A list row of an entry; its cells are markup, so every text from the server is escaped.
 * The markup is made when the row is rendered: a folder of 100,000 entries shows only a
 * screenful, and formatting every date up front would hold up the first paint. The list has a
 * row forget it once the row leaves the rendered range, so what the rows hold stays a screenful
 * however far the list is scrolled.
 */
class ListRow {
  constructor(e) {
    this.e = e;
    this.name = e.name;
    this.fake = false;
    this.markup = null;
    this.textsMade = null;
  }

  /** The cells' texts in column order, as they stand in `cells` before escaping. */
  get texts() {
    this.textsMade ??= listColumns.map((col) => String(col.cell(this.e)));
    return this.textsMade;
  }

  get cells() {
    this.markup ??= kindIcon(this.e.kind) + this.texts.map((text, i) => `<span class="${listColumns[i].cls}">${escapeHtml(text)}</span>`).join('');
    return this.markup;
  }

  /** Whether the row holds its cells now. */
  get made() {
    return this.markup !== null || this.textsMade !== null;
  }

  /** Lets the cells go; they are made again when the row is rendered again. */
  forget() {
    this.markup = null;
    this.textsMade = null;
  }
}

export function toRow(e) {
  return new ListRow(e);
}

/** The name of the new-item row: a NUL first, which no listing can hold. */
export const placeholderName = '\0new';

/** The row standing for a folder or file being named, at the top of the list. */
export function placeholderRow(kind) {
  const e = { name: '', kind, size: 0, mtime: 0, perms: '', owner: '', group: '' };
  return { e, name: placeholderName, cells: kindIcon(kind), fake: true };
}

/** The classes of a rendered row. */
export function rowClass(rows, index, state) {
  const row = rows[index];
  let cls = 'row';
  if (index % 2 === 1) cls += ' odd';
  if (state.sel.has(row.name)) cls += ' sel';
  if (index === state.cursor) cls += ' cur';
  if (state.dropDir && state.dropDir === row.name) cls += ' drop-row';
  if (row.e.name.startsWith('.')) cls += ' hidden-file';
  if (index === state.editing) cls += ' editing';
  return cls;
}
