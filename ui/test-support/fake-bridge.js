// The bridge as the drawer, panel and windows see it, recording every call in window.fake.
// Tests steer the shell commands: shell_open waits for fake.openShell / fake.failShell
// unless fake.autoOpen is set; every channel is kept so a test can push output into it.

const fake = {
  calls: [],
  channels: [],
  opening: [],
  autoOpen: true,
  next: 1,
  openShell(i = 0) {
    const [pending] = this.opening.splice(i, 1);
    pending.resolve(`sh-${this.next++}`);
  },
  failShell(message, i = 0) {
    const [pending] = this.opening.splice(i, 1);
    pending.reject(message);
  },
  names() {
    return this.calls.map(([name]) => name);
  },
};
window.fake = fake;

export function invoke(name, args) {
  fake.calls.push([name, args]);
  if (name === 'shell_open') {
    return new Promise((resolve, reject) => {
      fake.opening.push({ args, resolve, reject });
      if (fake.autoOpen) fake.openShell(fake.opening.length - 1);
    });
  }
  return Promise.resolve(null);
}

export class Channel {
  constructor(onmessage) {
    this.onmessage = onmessage;
    this.acked = 0;
    this.closed = false;
    fake.channels.push(this);
  }
  ack(n) {
    this.acked += n;
  }
  close() {
    this.closed = true;
  }
}

export const emitTo = (...args) => {
  fake.calls.push(['emitTo', args]);
  return Promise.resolve();
};
export const windowGeometries = () => Promise.reject(new Error('no geometry here'));
export const createWindow = (label, options) => {
  fake.calls.push(['createWindow', { label, ...options }]);
  return fake.createError ? Promise.reject(fake.createError) : Promise.resolve();
};
export const ownLabel = () => 'main';
export const ownOuterPosition = () => Promise.resolve({ x: 200, y: 160 });
export const ownScaleFactor = () => Promise.resolve(2);

// What the file view asks of the shell besides commands: recorded, with dialogs answering
// fake.dialogAnswer.
const record = (name) => (...args) => {
  fake.calls.push([name, args]);
  return Promise.resolve(name.endsWith('Dialog') ? fake.dialogAnswer ?? null : null);
};
export const emit = record('emit');
export const listen = () => Promise.resolve(() => {});
export const onDragDrop = () => Promise.resolve(() => {});
export const openFileDialog = record('openFileDialog');
export const saveFileDialog = record('saveFileDialog');
export const startNativeDrag = record('startNativeDrag');
export const tempDir = () => Promise.resolve('/tmp/me');
export const joinLocalPath = (...parts) => Promise.resolve(parts.join('/'));
export const appVersion = () => Promise.resolve('0.0.0');
export const restartApp = () => Promise.resolve();
export const checkUpdate = () => Promise.resolve(null);
