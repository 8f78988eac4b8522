// Further windows of the application and the sink for drag messages meant for this window.
import { createWindow, ownOuterPosition, ownScaleFactor } from './bridge.js';
import { windowAddress, windowLabel, windowPosition } from './lib/windows.js';
import { showToast } from './notices.js';

let opened = 0;

/** Receives every cross-window drag message for this window; the page installs `local` at start. */
export const crossDragSink = { local: () => {} };

/**
 * Opens a new window, connected at once to the server (and folder) when a server id is given.
 * Resolves to whether the shell created it.
 */
export async function openWindow(serverId, path) {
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
    showToast(`Pencere açılamadı: ${JSON.stringify(error instanceof Error ? error.message : error)}`);
    return false;
  }
}
