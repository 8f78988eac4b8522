// The page's one door to the desktop shell. Everything the page needs from it is re-exported here
// under the page's own names, so a change in the shell's interface is met in this file alone.
import * as shell from './shell/index.js';

export const invoke = (command, args) => shell.invoke(command, args);
export const Channel = shell.Channel;

/** Listens for an application event on this window; resolves to the function that stops it. */
export const listen = (event, handler) => shell.listen(event, handler);
export const emit = (event, payload) => shell.emit(event, payload);
export const emitTo = (label, event, payload) => shell.emitTo(label, event, payload);

/** This window's label ("main", or "w-…" for windows the page opened). */
export function ownLabel() {
  try {
    return shell.windowLabel();
  } catch {
    return '';
  }
}
export const ownOuterPosition = () => shell.outerPosition();
export const ownScaleFactor = () => shell.scaleFactor();
export const createWindow = (label, options) => shell.createWindow(label, options);

/** The native open dialog; resolves to the chosen path, or null when cancelled. */
export const openFileDialog = (options) => shell.openDialog(options);

export const appVersion = () => shell.appVersion();
export const restartApp = () => shell.restart();

/** Asks the updater; resolves to an offer ({version, body, download, install, close}) or null. */
export const checkUpdate = (options) => shell.checkUpdate(options);

/** The web view's drag-and-drop events for files from the operating system. */
export const onDragDrop = (handler) => shell.onDragDrop(handler);
