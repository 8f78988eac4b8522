// The arithmetic of the transfers panel: direction marks, when a progress message is
// painted, the bar's maximum, the average speed text and the failure notice.

import { formatSize } from './helpers.js';
import { noticeText } from './markup.js';
import { markName } from './names.js';

export const directionMarks = Object.freeze({ up: '↑', down: '↓', copy: '⇄' });

/** Milliseconds between repaints of one row while a transfer is under way. */
export const repaintInterval = 100;

/** Milliseconds the panel stays after the last running transfer ended. */
export const hideDelay = 3000;

/**
 * Whether a progress message is painted: at most once per interval, except a message
 * that has reached its total, which always shows (so a one-shot copy is never lost).
 */
export function shouldRepaint(now, lastRepaint, done, total) {
  return now - lastRepaint >= repaintInterval || done >= total;
}

/** The bar's maximum: the total, or 1 for an unknown or empty total. */
export function barMax(total) {
  return total === 0 ? 1 : total;
}

/** The average speed since the start, e.g. "1,5 MB/sn". */
export function speedText(done, elapsedMs) {
  const seconds = Math.max(elapsedMs / 1000, 0.001);
  return `${formatSize(Math.round(done / seconds))}/sn`;
}

/** The notice of a failed transfer: the label, ": " and the failure's text. */
export function failureText(label, error) {
  return `${markName(label)}: ${noticeText(error)}`;
}
