// The rules behind copy, cut, paste, drops, uploads and downloads: the clipboard record
// shared by all windows through local storage, what a paste or drop does (nothing,
// refuse, rename, one mv -f, or a copy), the overwrite question, and how transfers are
// split and labelled. The view runs the commands these plans name.

import { baseName, groupByParent, joinPath } from './helpers.js';
import { listPreview, moveLine } from './commands.js';

export const clipKey = 'brackmoor.clip';

/** The clipboard record, or null when it is empty or cannot be read. */
export function readClip(storage) {
  try {
    const text = storage.getItem(clipKey);
    if (text === null) return null;
    const value = JSON.parse(text);
    return value && typeof value === 'object' && Array.isArray(value.items) ? value : null;
  } catch {
    return null;
  }
}

/** Stores the record, or empties the clipboard for null; storage errors are ignored. */
export function writeClip(storage, value) {
  try {
    if (value === null || value === undefined) storage.removeItem(clipKey);
    else storage.setItem(clipKey, JSON.stringify(value));
  } catch {
    // A full or unavailable storage leaves the clipboard as it was.
  }
}

/** The `ItemSource` of entries shown by a view. */
export function srcOf(sessionId, serverId, dir, entries) {
  return { sessionId, serverId, dir, items: entries.map(({ name, kind }) => ({ name, kind })) };
}

/** The notice after copy or cut. */
export function copyNotice(count, cut, mac) {
  return `${count} öğe ${cut ? 'kesildi' : 'kopyalandı'}. Yapıştırmak için ${mac ? '⌘' : 'Ctrl+'}V.`;
}

/** "name" for one item, "{n} öğe" for several. */
export function itemsLabel(names) {
  return names.length === 1 ? names[0] : `${names.length} öğe`;
}

/**
 * The first judgement of a paste or drop into target on the view's server:
 * { skip: true } when it would land where it is, { notice } when a folder would go into
 * itself, else the names, source paths and label to go on with.
 */
export function planReceive(source, target, viewServerId) {
  const names = source.items.map((item) => item.name);
  const sources = names.map((name) => joinPath(source.dir, name));
  const sameServer = source.serverId === viewServerId;
  if (sameServer && source.dir === target) return { skip: true };
  if (sameServer && sources.some((p) => target === p || target.startsWith(`${p}/`))) {
    return { notice: 'Klasör kendi içine taşınamaz.' };
  }
  return { names, sources, sameServer, label: itemsLabel(names) };
}

/**
 * How the items go once the overwrite question is answered: a move within one server is
 * one `mv -f` command when names exist at the target, else one rename per item; every
 * other case is a copy (followed by deleting the sources when it is a move).
 */
export function receiveStep(plan, target, move, existing) {
  if (plan.sameServer && move) {
    if (existing.length) return { exec: moveLine(plan.sources, target) };
    return { renames: plan.sources.map((from, i) => ({ from, to: joinPath(target, plan.names[i]) })) };
  }
  return { copy: { srcPaths: plan.sources, dstDir: target }, deleteAfter: move ? plan.sources : [] };
}

/** The names of a listing that clash with the given names, in listing order (dot-files too). */
export function existingNames(entries, names) {
  const wanted = new Set(names);
  return entries.filter((entry) => wanted.has(entry.name)).map((entry) => entry.name);
}

/** The overwrite question for a non-empty list of existing names. */
export function overwriteQuestion(existing) {
  return `${existing.length} öğe hedefte zaten var: ${listPreview(existing)}. Üzerine yazılsın mı?`;
}

/** Items dropped from a view move only within the same session and without the copy key. */
export function dropMoves(source, viewSessionId, copyKey) {
  return source.sessionId === viewSessionId && !copyKey;
}

/**
 * The drop target under the pointer: a folder row's name, unless it is the placeholder or
 * one of the dragged items themselves; otherwise "" for the shown folder.
 */
export function dropTargetName(row, source, viewSessionId, cwd) {
  if (!row || row.fake || row.e.kind !== 'dir') return '';
  const dragged =
    source && source.sessionId === viewSessionId && source.dir === cwd && source.items.some((item) => item.name === row.name);
  return dragged ? '' : row.name;
}

const foldersLabel = (names) => (names.length === 1 ? names[0] : `${names.length} klasör`);

/**
 * The transfers of an upload: one per file, one tree transfer per parent folder of the
 * folders. kinds holds one boolean (is a folder) per path.
 */
export function uploadPlan(paths, kinds, target) {
  const files = [];
  const folders = [];
  paths.forEach((path, i) => (kinds[i] ? folders : files).push(path));
  return {
    files: files.map((local) => ({ label: baseName(local), local, remote: joinPath(target, baseName(local)) })),
    trees: groupByParent(folders).map((locals) => ({ label: foldersLabel(locals.map(baseName)), locals })),
  };
}

/**
 * The transfers of a download of entries: one per non-folder (links count as files), and
 * one tree transfer for all folders, or none without folders.
 */
export function fetchPlan(cwd, entries) {
  const files = entries.filter((e) => e.kind !== 'dir');
  const folders = entries.filter((e) => e.kind === 'dir');
  return {
    files: files.map((e) => ({ label: e.name, name: e.name, remote: joinPath(cwd, e.name) })),
    tree: folders.length
      ? { label: foldersLabel(folders.map((e) => e.name)), remotes: folders.map((e) => joinPath(cwd, e.name)) }
      : null,
  };
}

/** Above this size a drag to the operating system first says it is downloading. */
export const bigDragBytes = 20971520;

export function dragNeedsNotice(entries) {
  return entries.some((e) => e.kind === 'dir' || e.size > bigDragBytes);
}
