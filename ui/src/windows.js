// Further windows and the drag of file items between windows. The drag is the page's own:
// a ghost label follows the pointer, the windows' geometry says which window is under it,
// and that window is told through `xdrag` messages; outside every window for a moment the
// drag is handed to the operating system's drag-out.

import './windows.css';
import { createWindow, emitTo, getAllWindows, getCurrentWindow } from './bridge.js';
import { showToast } from './notices.js';
import {
  CrossDrag,
  childPosition,
  ghostText,
  windowAddress,
  windowLabel,
  windowSize,
  windowTitle,
} from './lib/windowing.js';

let opened = 0;

/** Opens a new window, connected to the server (and folder) when a server id is given. */
export async function openWindow(serverId, path) {
  const label = windowLabel(Date.now(), opened);
  opened += 1;
  let outer = null;
  let scale = 1;
  try {
    const own = getCurrentWindow();
    [outer, scale] = await Promise.all([own.outerPosition(), own.scaleFactor()]);
  } catch {
    outer = null;
  }
  const { x, y } = childPosition(outer, scale);
  try {
    await createWindow(label, { url: windowAddress(serverId, path), title: windowTitle, ...windowSize, x, y });
  } catch (e) {
    showToast(`Pencere açılamadı: ${JSON.stringify(e)}`);
  }
}

/** Receives every drag message meant for this window; the page installs `local` at start. */
export const crossDragSink = { local() {} };

async function windowRects() {
  const windows = await getAllWindows();
  return Promise.all(
    windows.map(async (w) => {
      const [inner, size, outer, outerSize, scale] = await Promise.all([
        w.innerPosition(),
        w.innerSize(),
        w.outerPosition(),
        w.outerSize(),
        w.scaleFactor(),
      ]);
      return {
        label: w.label,
        x: inner.x,
        y: inner.y,
        w: size.width,
        h: size.height,
        scale,
        outer: { x: outer.x, y: outer.y, w: outerSize.width, h: outerSize.height },
      };
    }),
  );
}

/**
 * Follows the pointer from a press on a file row until release, Escape, or a stay outside
 * every window, after which onOutside (the drag-out to the operating system) runs.
 */
export function startCrossDrag(source, onOutside) {
  const own = getCurrentWindow().label;
  const ghost = document.createElement('div');
  ghost.className = 'drag-ghost';
  ghost.textContent = ghostText(source);
  ghost.hidden = true;
  document.body.append(ghost);

  const move = (e) => drag.move(e.clientX, e.clientY, e.altKey);
  const release = (e) => drag.release(e.clientX, e.clientY, e.altKey);
  const key = (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    drag.escape();
  };

  const drag = new CrossDrag(source, own, () => ({ width: window.innerWidth, height: window.innerHeight }), {
    send(label, message) {
      if (label === own) crossDragSink.local(message);
      else emitTo(label, 'xdrag', message).catch(() => {});
    },
    ghost(visible, x, y) {
      ghost.hidden = !visible;
      if (visible) {
        ghost.style.transform = `translate(${x}px, ${y}px)`;
      }
    },
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (handle) => clearTimeout(handle),
    outside: onOutside,
    end() {
      window.removeEventListener('mousemove', move, true);
      window.removeEventListener('mouseup', release, true);
      window.removeEventListener('keydown', key, true);
      ghost.remove();
    },
  });

  windowRects().then(
    (rects) => drag.setRects(rects),
    () => drag.setRects([]),
  );
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', release, true);
  window.addEventListener('keydown', key, true);
}
