// Names from a server as the page shows them. A name may hold characters that disguise it: a
// bidirectional control (U+202E turns "‮txt.exe" into what reads as "exe.txt"), a line feed or a
// tab that looks like a blank, an ESC that shows as a box. Shown, such characters are written out
// as escapes (`\n`, `\t`, `\r`, `\u202E`), and a name inside a longer text is set apart from the
// text around it, so its letters cannot reorder the sentence. The name used in commands is never
// changed; all of this is for display only.

// C0 and C1 controls, DEL, the line and paragraph separators, and the bidirectional controls
// (ALM, LRM, RLM, the embeddings and overrides, the isolates).
const disguising = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;
const named = { '\n': '\\n', '\r': '\\r', '\t': '\\t' };

/** The name with every disguising character written out as an escape. */
export function visibleName(name) {
  return String(name).replace(
    disguising,
    (ch) => named[ch] ?? `\\u${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`,
  );
}

/**
 * The words of a message around its names: its own line breaks and tabs are its layout and stay
 * (a multi-line error reads as lines); every other disguising character is written out as in a name.
 */
export function visibleText(text) {
  return String(text)
    .replace(/\r\n/g, '\n')
    .split(/([\n\t])/)
    .map((piece) => (piece === '\n' || piece === '\t' ? piece : visibleName(piece)))
    .join('');
}

// A name inside a text travels between these two marks (FIRST STRONG ISOLATE and POP
// DIRECTIONAL ISOLATE): plain text keeps it isolated, and the page's renderer finds it there.
const open = '\u2068';
const close = '\u2069';

/** A name to place into a text (a notice, a question): visible and isolated. */
export function markName(name) {
  return `${open}${visibleName(name)}${close}`;
}

/**
 * A text cut into its parts: {text} for the surrounding words (visibleText), and {name} for each
 * name placed by markName, every disguising character in it made visible.
 */
export function textParts(text) {
  const parts = [];
  const source = String(text);
  let at = 0;
  while (at < source.length) {
    const start = source.indexOf(open, at);
    const end = start < 0 ? -1 : source.indexOf(close, start + 1);
    if (end < 0) {
      parts.push({ text: visibleText(source.slice(at)) });
      break;
    }
    if (start > at) parts.push({ text: visibleText(source.slice(at, start)) });
    parts.push({ name: visibleName(source.slice(start + 1, end)) });
    at = end + 1;
  }
  return parts;
}

/** The text for a tooltip: names whole and still isolated, controls visible, its lines kept. */
export function plainText(text) {
  return textParts(text)
    .map((part) => (part.name === undefined ? part.text : `${open}${part.name}${close}`))
    .join('');
}
