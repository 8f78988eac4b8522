// Pure helpers shared by the file browser, the transfers panel and the server list:
// display texts for sizes and dates, the file-list ordering, remote path arithmetic,
// shell quoting, permission modes, duplicate names, archive endings and grouping of
// local paths. Nothing here keeps state or touches the page.

const sizeUnits = ['KB', 'MB', 'GB', 'TB'];

/** A byte count as display text: "1023 B", "1,5 KB", ... up to TB. */
export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < sizeUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Rounding happens after the unit is chosen, so 1048575 shows as "1024,0 KB".
  return `${value.toFixed(1).replace('.', ',')} ${sizeUnits[unit]}`;
}

const dateFormat = {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
};

// One formatter for every date: toLocaleString builds a new one per call, about a millisecond
// each, which a screenful of rows repeats on every scrolled frame.
const dateFormatter = new Intl.DateTimeFormat('tr-TR', dateFormat);

/** Unix seconds as "dd.mm.yyyy hh:mm" in the page's time zone; 0 gives "". */
export function formatDate(seconds) {
  if (!seconds) return '';
  const date = new Date(seconds * 1000);
  // A time beyond the Date range: the formatter throws where toLocaleString gives its text.
  if (Number.isNaN(date.getTime())) return date.toLocaleString('tr-TR', dateFormat).replace(',', '');
  return dateFormatter.format(date).replace(',', '');
}

/** Turkish, digit runs by value, case and accents ignored. */
export const nameCollator = new Intl.Collator('tr', { numeric: true, sensitivity: 'base' });

// Sorting a large folder with the collator alone (entryComparator) costs about a microsecond per comparison,
// seconds for 100,000 names. Most names instead get a key once, whose plain string order is the
// collator's: each character stands as its rank among the key characters as the collator orders
// them (ties for letters that differ only in case or accent), and each digit run as the digit
// group's rank, its length and its digits without leading zeros. The key characters are printable
// ASCII and the Latin letters that are one ASCII letter and one accent (Turkish ç ğ ö ş ü İ among
// them) plus the dotless ı: each has a single weight in the collator, so comparing character ranks
// one by one is comparing the texts. Other text (ligatures such as ß or æ that weigh as two
// letters, other scripts, loose combining marks, control characters) is compared by the collator
// itself, so the order stays one order. The file list sorts with these keys made once per row
// (lib/sorting.js sortRows).

// Key characters start at the blank, so a key is a one-byte string, quick to compare.
const rankBase = 0x20;
const keyedEnd = 0x250; // the end of Latin Extended-B
const rankOf = new Uint16Array(keyedEnd); // 0: not a key character
{
  const chars = [];
  for (let code = 0x20; code < 0x7f; code += 1) chars.push(String.fromCharCode(code));
  for (let code = 0xc0; code < keyedEnd; code += 1) {
    const ch = String.fromCharCode(code);
    const parts = ch.normalize('NFD');
    const accented = parts.length === 2 && /[A-Za-z]/.test(parts[0]) && parts.charCodeAt(1) >= 0x300 && parts.charCodeAt(1) < 0x370;
    if (accented || code === 0x131) chars.push(ch);
  }
  chars.sort(nameCollator.compare);
  let rank = 0;
  chars.forEach((ch, i) => {
    if (i > 0 && nameCollator.compare(chars[i - 1], ch) !== 0) rank += 1;
    rankOf[ch.charCodeAt(0)] = rankBase + rank;
  });
}

// One array of codes for every key, made into one flat string at the end: a key grown by
// concatenation is a chain of partial strings for the garbage collector, which in the page's
// engine costs more than the sort itself.
const keyCodes = [];

function makeSortKey(text) {
  const codes = keyCodes;
  codes.length = 0;
  const n = text.length;
  for (let i = 0; i < n; ) {
    const c = text.charCodeAt(i);
    if (c < 0x30 || c > 0x39) {
      if (c >= keyedEnd || rankOf[c] === 0) return null;
      codes.push(rankOf[c]);
      i += 1;
      continue;
    }
    // A digit run: leading zeros do not count, then more digits make the larger number.
    let start = i;
    while (start < n && text.charCodeAt(start) === 0x30) start += 1;
    let end = start;
    while (end < n && text.charCodeAt(end) >= 0x30 && text.charCodeAt(end) <= 0x39) end += 1;
    codes.push(rankOf[0x30], rankBase + (end - start));
    for (let j = start; j < end; j += 1) codes.push(text.charCodeAt(j));
    i = end;
  }
  return String.fromCharCode.apply(null, codes);
}

/** The collator-order key of a text, or null when only the collator can order it. */
export function sortKeyOf(text) {
  return makeSortKey(text);
}

/** Two texts in the collator's order (sign only), by their keys where both have one. */
export function compareKeyed(textA, keyA, textB, keyB) {
  if (keyA !== null && keyB !== null) return keyA < keyB ? -1 : keyA > keyB ? 1 : 0;
  return nameCollator.compare(textA, textB);
}

function compareNumbers(a, b) {
  return (a > b) - (a < b);
}

/**
 * The ordering of the file list. Folders come first in either direction; the key's
 * difference, then the name, decides, and only that part follows the direction.
 */
export function entryComparator(key, ascending) {
  const sign = ascending ? 1 : -1;
  return (a, b) => {
    const rankA = a.kind === 'dir' ? 0 : 1;
    const rankB = b.kind === 'dir' ? 0 : 1;
    if (rankA !== rankB) return rankA - rankB;
    let diff = 0;
    if (key === 'size' || key === 'mtime') diff = compareNumbers(a[key], b[key]);
    else if (key === 'perms' || key === 'owner') diff = nameCollator.compare(a[key], b[key]);
    if (diff === 0) diff = nameCollator.compare(a.name, b.name);
    return diff === 0 ? 0 : sign * diff;
  };
}

/** folder + "/" + name, without doubling a trailing slash of the folder. */
export function joinPath(folder, name) {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/** The folder holding path; "/" for the root and first-level entries. */
export function parentDir(path) {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut <= 0 ? '/' : trimmed.slice(0, cut);
}

/** The last name of a remote or local path (either separator). */
export function baseName(path) {
  const parts = path.split(/[/\\]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

/** The text as one single-quoted POSIX shell word; the backend quotes the same way. */
export function quoteForShell(text) {
  return `'${String(text).replaceAll("'", "'\\''")}'`;
}

/** "rwxr-xr-x" → "755". S and T are not executable; set-id bits give no fourth digit. */
export function permsToOctal(perms) {
  let digits = '';
  for (let i = 0; i < 9; i += 3) {
    let digit = 0;
    if (perms[i] === 'r') digit += 4;
    if (perms[i + 1] === 'w') digit += 2;
    if (['x', 's', 't'].includes(perms[i + 2])) digit += 1;
    digits += digit;
  }
  return digits;
}

/** The first free duplicate name: "notes kopya.txt", "notes kopya 2.txt", ... */
export function copyName(name, isFolder, takenNames) {
  const taken = takenNames instanceof Set ? takenNames : new Set(takenNames);
  const dot = name.lastIndexOf('.');
  const split = !isFolder && dot > 0;
  const base = split ? name.slice(0, dot) : name;
  const ext = split ? name.slice(dot) : '';
  for (let n = 1; ; n += 1) {
    const candidate = `${base} kopya${n >= 2 ? ` ${n}` : ''}${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}

const tarEndings = ['.tar', '.tgz', '.tbz', '.tbz2', '.txz', '.tar.gz', '.tar.bz2', '.tar.xz', '.tar.zst'];

/** "tar", "zip" or null, from the name's ending in any case. */
export function archiveKind(name) {
  const lower = name.toLowerCase();
  if (tarEndings.some((ending) => lower.endsWith(ending))) return 'tar';
  if (lower.endsWith('.zip')) return 'zip';
  return null;
}

/** Local paths grouped by parent folder; groups and members keep the input order. */
export function groupByParent(paths) {
  const groups = new Map();
  for (const path of paths) {
    const key = path.slice(0, path.lastIndexOf(baseName(path)));
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(path);
  }
  return [...groups.values()];
}
