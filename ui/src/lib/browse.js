// The file list's state rules without the DOM: which entries show, their order, the
// selection (held by name so it survives sorting and reloads), cursor keys, type-ahead,
// what a reload or a step up marks, the virtualised row range, breadcrumbs and the
// status line. `BrowserView` owns the state object (`sel`, `cursor`, `anchor`) and
// passes itself in.

import { compareKeyed, formatDate, formatSize, joinPath, sortKeyOf } from './helpers.js';
import { escapeHtml, icons } from './markup.js';

export const rowHeight = 24;
export const overscan = 10;

/** The platform name tells macOS apart (shortcut keys and hints). */
export function isMacPlatform(platform) {
  return String(platform).toLowerCase().includes('mac');
}

/** The list's columns: sort key, header text, cell text of an entry, cell class. */
export const listColumns = [
  { key: 'name', header: 'Ad', cell: (e) => e.name, cls: 'c-name' },
  { key: 'size', header: 'Boyut', cell: (e) => (e.kind === 'dir' ? '—' : formatSize(e.size)), cls: 'c-size' },
  { key: 'mtime', header: 'Değiştirilme', cell: (e) => formatDate(e.mtime), cls: 'c-date' },
  { key: 'perms', header: 'İzinler', cell: (e) => e.perms, cls: 'c-perm' },
  { key: 'owner', header: 'Sahip', cell: (e) => e.owner, cls: 'c-owner' },
];

export const kindIcon = (kind) => (kind === 'dir' ? icons.folder : kind === 'link' ? icons.link : icons.file);

/**
 * A list row of an entry; its cells are markup, so every text from the server is escaped.
 * The markup is made when the row is first rendered: a folder of 100,000 entries shows only
 * a screenful, and formatting every date up front would hold up the first paint.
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
  return cls;
}

/** The show-hidden setting: anything but "0", a missing value or unreadable storage shows them. */
export const showHiddenKey = 'brackmoor.showHidden';
export function readShowHidden(storage) {
  try {
    return storage.getItem(showHiddenKey) !== '0';
  } catch {
    return true;
  }
}
export function writeShowHidden(storage, shown) {
  try {
    storage.setItem(showHiddenKey, shown ? '1' : '0');
  } catch {
    // The setting then lasts only for this page.
  }
}

/** The entries a listing shows: dot-files only when hidden files are shown. */
export function visibleEntries(entries, showHidden) {
  return showHidden ? entries.slice() : entries.filter((e) => !e.name.startsWith('.'));
}

/**
 * Rows (each with its entry in `e`) in the order of entryComparator(sortKey, asc), sorted in
 * place; the sort is stable. Text keys are made once per row, so a large folder sorts in a
 * fraction of the time the collator needs comparison by comparison.
 */
export function sortRows(rows, sortKey, asc) {
  const sign = asc ? 1 : -1;
  const numeric = sortKey === 'size' || sortKey === 'mtime';
  const byText = sortKey === 'perms' || sortKey === 'owner';
  const n = rows.length;
  // Column arrays and an index order rather than one object per row: less for the collector.
  const rank = new Uint8Array(n);
  const num = numeric ? new Float64Array(n) : null;
  const texts = byText ? new Array(n) : null;
  const textKeys = byText ? new Array(n) : null;
  const names = new Array(n);
  const nameKeys = new Array(n);
  const order = new Array(n);
  for (let i = 0; i < n; i += 1) {
    const e = rows[i].e;
    rank[i] = e.kind === 'dir' ? 0 : 1;
    if (numeric) num[i] = e[sortKey];
    if (byText) {
      texts[i] = String(e[sortKey]);
      textKeys[i] = sortKeyOf(texts[i]);
    }
    names[i] = e.name;
    nameKeys[i] = sortKeyOf(e.name);
    order[i] = i;
  }
  order.sort((a, b) => {
    if (rank[a] !== rank[b]) return rank[a] - rank[b];
    let diff = 0;
    if (numeric) diff = num[a] < num[b] ? -1 : num[a] > num[b] ? 1 : 0;
    else if (byText) diff = compareKeyed(texts[a], textKeys[a], texts[b], textKeys[b]);
    if (diff === 0) {
      const ka = nameKeys[a];
      const kb = nameKeys[b];
      if (ka !== null && kb !== null) diff = ka < kb ? -1 : ka > kb ? 1 : 0;
      else diff = compareKeyed(names[a], ka, names[b], kb);
    }
    return sign * diff;
  });
  const sorted = order.map((i) => rows[i]);
  for (let i = 0; i < n; i += 1) rows[i] = sorted[i];
  return rows;
}

/** The arrow a header shows. */
export function sortArrow(column, sortKey, asc) {
  if (column !== sortKey) return '';
  return asc ? '▲' : '▼';
}

/** A header click: the sorted column flips, another column sorts ascending. */
export function nextSort(sortKey, asc, clicked) {
  return clicked === sortKey ? { sortKey, asc: !asc } : { sortKey: clicked, asc: true };
}

export function selectOnly(state, rows, index) {
  const row = index >= 0 ? rows[index] : undefined;
  state.sel = new Set(row ? [row.name] : []);
  state.cursor = index;
  state.anchor = index;
}

export function selectRange(state, rows, from, to) {
  const start = from < 0 ? to : from;
  const [lo, hi] = start <= to ? [start, to] : [to, start];
  state.sel = new Set(rows.slice(lo, hi + 1).map((row) => row.name));
  state.cursor = to;
}

/** A press with the modifier key: the row joins or leaves the selection. */
export function toggleSelected(state, rows, index) {
  const { name } = rows[index];
  if (state.sel.has(name)) state.sel.delete(name);
  else state.sel.add(name);
  state.cursor = index;
  state.anchor = index;
}

export function clampIndex(index, count) {
  return Math.max(0, Math.min(count - 1, index));
}

/** Rows a PageUp or PageDown moves over. */
export function pageStep(bodyHeight) {
  return Math.max(1, Math.floor(bodyHeight / rowHeight) - 1);
}

/** Where a cursor key goes (before clamping), or null for other keys. */
export function cursorKeyTarget(key, cursor, count, step) {
  switch (key) {
    case 'ArrowDown':
      return cursor + 1;
    case 'ArrowUp':
      return cursor < 0 ? count - 1 : cursor - 1;
    case 'PageDown':
      return cursor + step;
    case 'PageUp':
      return cursor - step;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

export const typeAheadPause = 800;

/** Lower case by Turkish rules (I → ı, İ → i). */
export function turkishLower(text) {
  return text.toLocaleLowerCase('tr');
}

/** The first row whose name begins with the typed text, or -1. */
export function typeAheadIndex(rows, typed) {
  return rows.findIndex((row) => !row.fake && turkishLower(row.name).startsWith(typed));
}

/** Coming up from a folder (up, back, an ancestor crumb), the child the user came from. */
export function childToMark(oldPath, newPath) {
  const prefix = joinPath(newPath, '');
  if (!oldPath.startsWith(prefix)) return null;
  return oldPath.slice(prefix.length).split('/')[0] || null;
}

/**
 * Selection and cursor after showing a listing. A reload keeps the selected names that
 * are still listed and the cursor's name (which joins the selection); going to an
 * ancestor marks the child the user came from; anything else starts empty.
 */
export function marksAfterListing(oldPath, newPath, rows, previous) {
  const reload = oldPath === newPath;
  const keep = reload ? previous.sel : new Set();
  const mark = reload ? previous.cursorName : childToMark(oldPath, newPath);
  const sel = new Set(rows.filter((r) => keep.has(r.name) || r.name === mark).map((r) => r.name));
  const cursor = mark == null ? -1 : rows.findIndex((r) => r.name === mark);
  return { sel, cursor, anchor: cursor };
}

/** The rows to render for a scroll position, with the overscan above and below. */
export function visibleRange(scrollTop, height, count) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const end = Math.min(count, Math.ceil((scrollTop + height) / rowHeight) + overscan);
  return [first, end];
}

/** The scroll position that brings a row into view, or null when it is in view. */
export function revealScrollTop(index, scrollTop, height) {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + height) return top + rowHeight - height;
  return null;
}

/** Breadcrumbs after the root: one per segment, targeting the path up to it. */
export function crumbTargets(cwd) {
  const crumbs = [];
  let path = '';
  for (const segment of cwd.split('/')) {
    if (!segment) continue;
    path += `/${segment}`;
    crumbs.push({ name: segment, path });
  }
  return crumbs;
}

/** A typed path with a leading "~" (alone or before "/") in place of the home folder. */
export function expandHome(typed, home) {
  const text = typed.trim();
  if (text === '~' || text.startsWith('~/')) return home + text.slice(1);
  return text;
}

/** "{n} öğe", ", {k} seçili" with a selection, " · SFTP yok, kabuk modu" in shell mode. */
export function statusText(rows, selectedCount, backend) {
  // Once per scrolled frame: counted without copying a list of 100,000 rows.
  let count = 0;
  for (const row of rows) if (!row.fake) count += 1;
  let text = `${count} öğe`;
  if (selectedCount) text += `, ${selectedCount} seçili`;
  if (backend === 'shell') text += ' · SFTP yok, kabuk modu';
  return text;
}
