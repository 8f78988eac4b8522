// The file list's state rules without the DOM: which entries show, the selection (held by
// name so it survives sorting and reloads), cursor keys, type-ahead, what a reload or a step
// up marks, the virtualised row range, breadcrumbs and the status line. The view's
// `Selection` holds the state object (`sel`, `cursor`, `anchor`) and passes it in.

import { joinPath } from './helpers.js';
import { rowHeight } from './rows.js';

export const overscan = 10;

/** The entries a listing shows: dot-files only when hidden files are shown. */
export function visibleEntries(entries, showHidden) {
  return showHidden ? entries.slice() : entries.filter((e) => !e.name.startsWith('.'));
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
