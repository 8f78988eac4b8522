// Stand-in for the desktop shell's page interface until that module lands on this branch:
// the same names, every operation refused, so the page bundles and its pure parts run.

const unavailable = () => Promise.reject(new Error('not available'));

export class Channel {
  constructor(onmessage = () => {}) {
    this.onmessage = onmessage;
  }
  close() {}
  toJSON() {
    return { __channel__: 0 };
  }
}

export const invoke = unavailable;
export const emitTo = unavailable;
export const getAllWindows = unavailable;
export const createWindow = unavailable;

export function getCurrentWindow() {
  return {
    label: '',
    scaleFactor: unavailable,
    outerPosition: unavailable,
    innerPosition: unavailable,
    innerSize: unavailable,
    outerSize: unavailable,
  };
}

export const label = '';
