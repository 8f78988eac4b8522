// The page's one door to the desktop shell. Everything the page needs from it is re-exported here
// under the page's own names, so a change in the shell's interface is met in this file alone.
import * as shell from './shell/index.js';

// The shell's interface is also offered as a global, for automation and the browser console.
window.__BRACKMOOR_SHELL__ = shell;

export const invoke = (command, args) => shell.invoke(command, args);
/** What the bridge holds now: pending calls, open channels, listeners, early deliveries. */
export const held = () => shell.held();
export const Channel = shell.Channel;

/** Listens for an application event on this window; the handler gets the payload. */
export const listen = (event, handler) => shell.listen(event, (e) => handler(e?.payload));
export const emit = (event, payload) => shell.emit(event, payload);
export const emitTo = (label, event, payload) => shell.emitTo(label, event, payload);

/** This window's label ("main", or "w-…" for windows the page opened). */
export const ownLabel = () => shell.label;
const own = () => shell.getCurrentWindow();
export const ownOuterPosition = () => own().outerPosition();
export const ownScaleFactor = () => own().scaleFactor();

/**
 * Every application window's geometry in physical pixels: label, inner area x, y, w, h,
 * scale, and the outer frame as outer { x, y, w, h }. Fails when any window cannot be read.
 */
export async function windowGeometries() {
  const windows = await shell.getAllWindows();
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

/** A new window: options url, title, width, height, x, y (logical pixels). */
export const createWindow = (label, options) => shell.createWindow(label, options);

/** The native open dialog; resolves to the chosen path, or null when cancelled. */
export const openFileDialog = (options) => shell.dialog.open(options);

/** The native save dialog ({ title, defaultPath }); resolves to the chosen path, or null. */
export const saveFileDialog = (options) => shell.dialog.save(options);

/** The per-user temporary folder, and local paths joined by the platform's rule. */
export const tempDir = () => shell.path.tempDir();
export const joinLocalPath = (...parts) => shell.path.join(...parts);

/** Drags local files out to the operating system, with an image data URL under the pointer. */
export const startNativeDrag = (paths, icon) => shell.startDrag({ items: paths, icon });

export const appVersion = () => shell.getVersion();
export const restartApp = () => shell.relaunch();

/**
 * Asks the updater; resolves to null when the running version is current, else an offer
 * {version, body, download(onEvent, timeout), install(), close()}. `onEvent` receives
 * {kind: 'start', total}, {kind: 'progress', length} and {kind: 'finish'}.
 */
export async function checkUpdate({ timeout }) {
  const found = await shell.updater.check({ timeout });
  if (!found) return null;
  const { rid, version, body } = found;
  return {
    version,
    body,
    download: (onEvent, ms) =>
      shell.updater.download(rid, (message) => onEvent(downloadEvent(message)), { timeout: ms }),
    install: () => shell.updater.install(rid),
    close: () => shell.updater.close(rid),
  };
}

// The shell's download messages, in the page's words.
function downloadEvent(message) {
  const { event, data } = message ?? {};
  if (event === 'Started') return { kind: 'start', total: data?.contentLength ?? 0 };
  if (event === 'Progress') return { kind: 'progress', length: data?.chunkLength ?? 0 };
  return { kind: 'finish' };
}

/**
 * The web view's drag-and-drop events for files from the operating system; the handler gets
 * {type: 'enter' | 'over' | 'drop' | 'leave', paths, position} with position in physical pixels.
 */
export const onDragDrop = (handler) => own().onDragDropEvent((e) => handler(e?.payload));
