// The file list's order: folders first, then the sort column (name, size, date, permissions,
// owner) in either direction with the name as the tie-break, and the headers' arrows.

import { compareKeyed, sortKeyOf } from './helpers.js';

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
