// STAND-IN for the desktop shell's page interface, kept only until the real module lands.
// Every operation fails with "not available", so the page builds and starts but reaches nothing.
const missing = () => Promise.reject(new Error('not available'));
const thrower = () => {
  throw new Error('not available');
};

export const invoke = missing;
export class Channel {
  constructor() {
    this.onmessage = null;
  }
}
export const listen = missing;
export const emit = missing;
export const emitTo = missing;
export const windowLabel = thrower;
export const outerPosition = missing;
export const scaleFactor = missing;
export const createWindow = missing;
export const openDialog = missing;
export const appVersion = missing;
export const restart = missing;
export const checkUpdate = missing;
export const onDragDrop = missing;
