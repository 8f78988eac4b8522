// The bridge to the desktop shell for page tests, in node (happy-dom) and in a real web view:
// it stands in for src/bridge.js in the services a test page hands the page's parts
// (services.mjs). Everything asked of it is recorded in `fake`,
// which scripts run in a web view reach as window.fake.
//
// Commands are recorded in `calls` and answer null, except shell_open: it waits for
// fake.openShell / fake.failShell unless fake.autoOpen is set. Every channel is kept so a
// test can push output into it; dialogs answer fake.dialogAnswer.

export const fake = {
  calls: [], // [name, args] of commands, window creation and messages to other windows
  emitted: [], // [event, payload] of events sent to every window
  dialogs: [], // ['open' | 'save', options]
  drags: [], // { items, icon } of drags out to the operating system
  channels: [],
  opening: [],
  autoOpen: true,
  next: 1,
  dialogAnswer: null,
  createError: null,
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
  reset() {
    for (const list of [this.calls, this.emitted, this.dialogs, this.drags, this.channels, this.opening]) list.length = 0;
    this.autoOpen = true;
    this.next = 1;
    this.dialogAnswer = null;
    this.createError = null;
  },
};
globalThis.fake = fake;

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
  constructor(onmessage = () => {}) {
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

export const listen = async () => () => {};
export const onDragDrop = async () => () => {};
export const emit = async (event, payload) => {
  fake.emitted.push([event, payload]);
};
export const emitTo = async (...args) => {
  fake.calls.push(['emitTo', args]);
};

export const ownLabel = () => 'main';
export const ownOuterPosition = async () => ({ x: 200, y: 160 });
export const ownScaleFactor = async () => 2;
export const windowGeometries = () => Promise.reject(new Error('no geometry here'));
export const createWindow = (label, options) => {
  fake.calls.push(['createWindow', { label, ...options }]);
  return fake.createError ? Promise.reject(fake.createError) : Promise.resolve();
};

export const openFileDialog = async (options) => (fake.dialogs.push(['open', options]), fake.dialogAnswer);
export const saveFileDialog = async (options) => (fake.dialogs.push(['save', options]), fake.dialogAnswer);
export const tempDir = async () => '/tmp/me';
export const joinLocalPath = async (...parts) => parts.join('/');
export const startNativeDrag = async (paths, icon) => {
  fake.drags.push({ items: paths, icon });
};

export const appVersion = async () => '0.0.0';
export const restartApp = async () => {};
export const checkUpdate = async () => null;
