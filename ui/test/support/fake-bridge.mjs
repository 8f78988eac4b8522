// The bridge's interface for tests: events, dialogs, paths and drags are recorded in shellLog;
// commands never reach it (the file view takes its api from the test).
import { shellLog } from './shell-log.mjs';

export class Channel {
  constructor(onmessage = () => {}) {
    this.onmessage = onmessage;
  }
  close() {}
}
export const invoke = async () => {
  throw new Error('no backend in tests');
};
export const listen = async () => () => {};
export const emit = async (event, payload) => {
  shellLog.emitted.push([event, payload]);
};
export const emitTo = async () => {};
export const ownLabel = () => 'main';
export const ownOuterPosition = async () => ({ x: 0, y: 0 });
export const ownScaleFactor = async () => 1;
export const windowGeometries = async () => [];
export const createWindow = async () => {};
export const openFileDialog = async (options) => (shellLog.dialogs.push(['open', options]), shellLog.dialogAnswer);
export const saveFileDialog = async (options) => (shellLog.dialogs.push(['save', options]), shellLog.dialogAnswer);
export const tempDir = async () => '/tmp/me';
export const joinLocalPath = async (...parts) => parts.join('/');
export const startNativeDrag = async (paths, icon) => {
  shellLog.drags.push({ items: paths, icon });
};
export const appVersion = async () => '0.0.0';
export const restartApp = async () => {};
export const checkUpdate = async () => null;
export const onDragDrop = async () => () => {};
