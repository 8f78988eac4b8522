// Further windows of the application, and the drag of file items between windows. The drag
// is the page's own: a ghost label follows the pointer, the windows' geometry says which
// window is under it, and that window is told through `xdrag` messages; outside every window
// for a moment the drag is handed to the operating system's drag-out.
import { CrossDrag, ghostText } from './lib/windowing.js';
import { windowAddress, windowLabel, windowPosition } from './lib/windows.js';

/**
 * The window functions of one page over its bridge and notices: openWindow, startCrossDrag and
 * crossDragSink, which receives every cross-window drag message for this window (the page
 * installs `local` at start).
 */
export function createWindows({ bridge, notices }) {
  const { createWindow, emitTo, ownLabel, ownOuterPosition, ownScaleFactor, windowGeometries } = bridge;
  const crossDragSink = { local: () => {} };
  let opened = 0;

  /**
   * Opens a new window, connected at once to the server (and folder) when a server id is given.
   * Resolves to whether the shell created it.
   */
  async function openWindow(serverId, path) {
    let outer = null;
    let scale = 1;
    try {
      [outer, scale] = await Promise.all([ownOuterPosition(), ownScaleFactor()]);
    } catch {
      outer = null;
    }
    const { x, y } = windowPosition(outer, scale);
    try {
      await createWindow(windowLabel(Date.now(), opened++), {
        url: windowAddress(serverId, path),
        title: 'Brackmoor',
        width: 1200,
        height: 760,
        x,
        y,
      });
      return true;
    } catch (error) {
      notices.showToast(`Pencere açılamadı: ${JSON.stringify(error instanceof Error ? error.message : error)}`);
      return false;
    }
  }

  /**
   * Follows the pointer from a press on a file row until release, Escape, or a stay outside
   * every window, after which onOutside (the drag-out to the operating system) runs.
   */
  function startCrossDrag(source, onOutside) {
    const own = ownLabel();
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
        if (visible) ghost.style.transform = `translate(${x}px, ${y}px)`;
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

    windowGeometries().then(
      (rects) => drag.setRects(rects),
      () => drag.setRects([]),
    );
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', release, true);
    window.addEventListener('keydown', key, true);
  }

  return { crossDragSink, openWindow, startCrossDrag };
}
