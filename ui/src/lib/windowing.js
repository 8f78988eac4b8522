// The drag of file items between windows, without the page: the ghost's text, the hit
// test of a pointer over every window's rectangles, and the drag's state machine, which
// is handed its effects (sending, the ghost, a timer, the drag-out) so the page only
// feeds it pointer events.

import { itemsLabel } from './actions.js';
import { visibleName } from './names.js';

export const outsideDelay = 400;

/** The ghost's text: the only item's name, or "{n} öğe". */
export function ghostText(source) {
  return visibleName(itemsLabel(source.items.map((item) => item.name)));
}

function contains(r, px, py) {
  return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h;
}

/**
 * Where a pointer at page point (cx, cy) of the own window lies:
 * { kind: 'window', label, x, y } with the target page's coordinates,
 * { kind: 'frame' } over any window's title bar or border,
 * { kind: 'outside' }, or null while the geometry has not come yet.
 * rects is the list of WindowRect, or null before the answer.
 */
export function hitTest(rects, own, page, cx, cy) {
  if (cx >= 0 && cx < page.width && cy >= 0 && cy < page.height) {
    return { kind: 'window', label: own, x: cx, y: cy };
  }
  const self = rects?.find((r) => r.label === own);
  if (!self) return rects ? { kind: 'outside' } : null;
  const sx = self.x + cx * self.scale;
  const sy = self.y + cy * self.scale;
  // The windows' stacking order is unknown, so the first one listed wins.
  const other = rects.find((r) => r.label !== own && contains(r, sx, sy));
  if (other) {
    return { kind: 'window', label: other.label, x: (sx - other.x) / other.scale, y: (sy - other.y) / other.scale };
  }
  if (rects.some((r) => contains(r.outer, sx, sy))) return { kind: 'frame' };
  return { kind: 'outside' };
}

/**
 * One drag of file items through this and other windows. Effects:
 *   send(label, message)  deliver a CrossDragMessage (own window or another one)
 *   ghost(visible, x, y)  show or hide the label under the pointer
 *   setTimer(fn, ms) / clearTimer(handle)
 *   outside()             the hand-over to the operating system's drag-out
 *   end()                 the drag has ended (the page removes its listeners and ghost)
 * page: () => { width, height } of the own page.
 */
export class CrossDrag {
  constructor(source, own, page, effects) {
    this.source = source;
    this.own = own;
    this.page = page;
    this.fx = effects;
    this.rects = null;
    this.target = null;
    this.timer = null;
    this.ended = false;
  }

  /** The windows' rectangles; an empty list when they could not be read. */
  setRects(rects) {
    this.rects = rects;
  }

  send(label, t, x, y, copy) {
    this.fx.send(label, { t, x, y, copy, to: label, src: this.source });
  }

  leave() {
    if (this.target === null) return;
    const label = this.target;
    this.target = null;
    this.send(label, 'leave', 0, 0, false);
  }

  cancelTimer() {
    if (this.timer === null) return;
    this.fx.clearTimer(this.timer);
    this.timer = null;
  }

  finish() {
    if (this.ended) return;
    this.ended = true;
    this.cancelTimer();
    this.fx.end();
  }

  move(cx, cy, alt) {
    if (this.ended) return;
    const hit = hitTest(this.rects, this.own, this.page(), cx, cy);
    if (!hit) return;
    if (hit.kind === 'outside') {
      this.fx.ghost(false);
      if (this.timer === null) {
        this.timer = this.fx.setTimer(() => {
          this.timer = null;
          this.leave();
          this.finish();
          this.fx.outside();
        }, outsideDelay);
      }
      return;
    }
    this.cancelTimer();
    if (hit.kind === 'frame') {
      this.fx.ghost(false);
      this.leave();
      return;
    }
    if (hit.label !== this.target) this.leave();
    this.target = hit.label;
    this.send(hit.label, 'over', hit.x, hit.y, alt);
    if (hit.label === this.own) this.fx.ghost(true, cx + 12, cy + 12);
    else this.fx.ghost(false);
  }

  release(cx, cy, alt) {
    if (this.ended) return;
    this.finish();
    const hit = hitTest(this.rects, this.own, this.page(), cx, cy);
    if (hit?.kind !== 'window') {
      this.leave();
      return;
    }
    this.target = null;
    this.send(hit.label, 'drop', hit.x, hit.y, alt);
  }

  escape() {
    if (this.ended) return;
    this.finish();
    this.leave();
  }
}
