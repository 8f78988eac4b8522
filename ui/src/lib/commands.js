// The remote command lines the file view composes (duplicate, archive, extract,
// permissions, new file, move over existing names), the lines it types into a
// terminal, and the rules that judge a typed name. Every path or name in a line is
// quoted with quoteForShell; only the permission digits stand bare, and those are
// checked here again because a form pattern alone is no guard.

import { archiveKind, copyName, joinPath, quoteForShell } from './helpers.js';
import { markName } from './names.js';

const quoteAll = (texts) => texts.map(quoteForShell).join(' ');

/** Up to three names (each set apart as a name) joined by ", ", with "…" when more follow. */
export function listPreview(names) {
  const shown = names.slice(0, 3).map(markName).join(', ');
  return names.length > 3 ? `${shown}…` : shown;
}

/**
 * "cp -a {path} {copy}" per selected entry, joined by " && "; null with nothing selected.
 * Each copy's name is taken at once, so duplicates made in one go get distinct names.
 */
export function duplicateLine(cwd, selected, rowNames) {
  if (!selected.length) return null;
  const taken = new Set(rowNames);
  const lines = selected.map((entry) => {
    const copy = copyName(entry.name, entry.kind === 'dir', taken);
    taken.add(copy);
    return `cp -a ${quoteForShell(joinPath(cwd, entry.name))} ${quoteForShell(joinPath(cwd, copy))}`;
  });
  return lines.join(' && ');
}

/** The archive's name: the one selected name or "Arşiv", ".tar.gz", made free when taken. */
export function archiveName(selected, rowNames) {
  const name = `${selected.length === 1 ? selected[0].name : 'Arşiv'}.tar.gz`;
  const names = new Set(rowNames);
  return names.has(name) ? copyName(name, false, names) : name;
}

/** "tar -czf {archive} -C {folder} -- {names}"; null with nothing selected. */
export function compressLine(cwd, selected, rowNames) {
  if (!selected.length) return null;
  const archive = joinPath(cwd, archiveName(selected, rowNames));
  return `tar -czf ${quoteForShell(archive)} -C ${quoteForShell(cwd)} -- ${quoteAll(selected.map((e) => e.name))}`;
}

/** Unpacks into cwd without overwriting: unzip -n for zip, tar -k (compression detected) otherwise. */
export function extractLine(cwd, entry) {
  const archive = quoteForShell(joinPath(cwd, entry.name));
  const folder = quoteForShell(cwd);
  if (archiveKind(entry.name) === 'zip') return `unzip -n -q ${archive} -d ${folder}`;
  return `tar -xkf ${archive} -C ${folder}`;
}

/** Three or four octal digits and nothing else. */
export function isOctalMode(mode) {
  return typeof mode === 'string' && /^[0-7]{3,4}$/.test(mode);
}

/** "chmod [-R ]{mode} {paths}". The mode is placed bare, so anything but octal digits is refused. */
export function chmodLine(mode, paths, recursive) {
  if (!isOctalMode(mode)) throw new RangeError(`invalid mode ${JSON.stringify(mode)}`);
  return `chmod ${recursive ? '-R ' : ''}${mode} ${quoteAll(paths)}`;
}

/** "touch {path}" for a new empty file. */
export function touchLine(path) {
  return `touch ${quoteForShell(path)}`;
}

/** One "mv -f" moving every source into target, used when names already exist there. */
export function moveLine(sources, target) {
  return `mv -f ${quoteAll(sources)} ${quoteForShell(target)}/`;
}

/** The delete bar's question. */
export function deleteQuestion(names) {
  return `${names.length} öğe kalıcı olarak silinsin mi? ${listPreview(names)}`;
}

/** The text "Yolu kopyala" puts on the clipboard: the paths unquoted, one per line. */
export function copyPathText(paths) {
  return paths.join('\n');
}

/**
 * What finishing the inline name editor does: { commit: name }, or { cancel: true } with
 * an optional notice. A name with "/" is refused; an unchanged name only commits when
 * acceptUnchanged is set (new items start from an offered name).
 */
export function judgeEditedName(text, startText, commit, acceptUnchanged = false) {
  // Compared before trimming: a name with blanks at its ends, left as it was, stays.
  if (text === startText && !acceptUnchanged) return { cancel: true };
  const name = text.trim();
  if (commit && name !== '' && name.includes('/')) return { cancel: true, notice: "Ad '/' içeremez." };
  if (commit && name !== '' && (name !== startText || acceptUnchanged)) return { commit: name };
  return { cancel: true };
}

/** Where the editor's first selection ends: before the extension, or the whole name. */
export function nameSelectionEnd(text) {
  const dot = text.lastIndexOf('.');
  return dot > 0 ? dot : text.length;
}

const takenNotice = (name) => `${markName(name)} zaten var.`;

/**
 * A rename's new name is refused when another row has it or it is "." or "..": in shell
 * mode `mv -f` would silently overwrite that item or move into the folder.
 * Answers the notice to show, or null when the name is free.
 */
export function renameRefusal(newName, otherRowNames) {
  if (newName === '.' || newName === '..') return takenNotice(newName);
  return [...otherRowNames].includes(newName) ? takenNotice(newName) : null;
}

/** A new folder or file is refused when a listed row already has the name. */
export function newItemRefusal(name, rowNames) {
  return [...rowNames].includes(name) ? takenNotice(name) : null;
}

/** Whether a text holds C0 or C1 control characters (or DEL). */
export function hasControlChars(text) {
  // eslint-disable-next-line no-control-regex
  return /[\u0000-\u001f\u007f-\u009f]/.test(text);
}

/**
 * Shown instead of typing into a terminal: quoting does not stop the line editor, so a
 * planted newline or escape in a name could run a command.
 */
export const controlCharNotice = 'Yol kontrol karakteri içerdiği için terminale yazılmadı.';

const terminalTemplates = {
  cd: (q) => `cd ${q}\n`,
  cat: (q) => `cat ${q}\n`,
  less: (q) => `less ${q}\n`,
  tail: (q) => `tail -n 200 -f ${q}\n`,
  editor: (q) => `\${EDITOR:-nano} ${q}\n`,
  stat: (q) => `stat ${q}\n`,
  du: (q) => `du -sh ${q}\n`,
  paths: (q) => `${q} `,
};

/**
 * The text typed into the terminal for a menu entry (kind: cd, cat, less, tail, editor,
 * stat, du or paths) over the given paths, or null when a path holds control characters.
 */
export function terminalText(kind, paths) {
  if (paths.some(hasControlChars)) return null;
  return terminalTemplates[kind](quoteAll(paths));
}
