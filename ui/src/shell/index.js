// The page's side of the bridge to the desktop shell: commands, per-call channels, events, windows,
// dialogs, paths, drag-out, the app's version, restart, the opener and the updater.
//
// Everything native sends to this page arrives, in order, through window.__BRACKMOOR__.deliver
// (the shell injects that object, with this window's label, before any script of the page runs):
// one call per delivery, with the JSON text of its items as a string, never as script source.

const native = window.__BRACKMOOR__ ?? { label: '', queue: [] };
let nextCall = 1;
let nextChannel = 1;
const calls = new Map(); // call id -> { resolve, reject }
const channels = new Map(); // channel id -> Channel
const listeners = new Map(); // event name -> Map(listener id -> handler)

function decodeBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// One delivery: the JSON text of its items, handed out in order. JSON.parse is all the decoding
// there is: the items are the page's values as they stand (a listing's entries go to the list as
// parsed), and the text is dropped once parsed.
function dispatch(text) {
  for (const item of JSON.parse(text)) {
    try {
      receive(item);
    } catch (e) {
      console.error(e);
    }
  }
}

function receive(item) {
  if (item.k === 'answer') {
    const call = calls.get(item.id);
    if (!call) return;
    calls.delete(item.id);
    if (item.ok) call.resolve(item.value);
    else call.reject(item.error);
  } else if (item.k === 'channel') {
    channels.get(item.id)?.receive('b64' in item ? decodeBase64(item.b64) : item.json);
  } else if (item.k === 'event') {
    const handlers = listeners.get(item.event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) handler({ event: item.event, payload: item.payload });
  }
}

native.deliver = dispatch;
for (const [text] of native.queue?.splice(0) ?? []) dispatch(text);

// What the bridge holds now: calls waiting for their answer, open channels, event listeners, and
// deliveries that arrived before this module took them over.
export function held() {
  let handlers = 0;
  for (const map of listeners.values()) handlers += map.size;
  return { calls: calls.size, channels: channels.size, listeners: handlers, queued: native.queue?.length ?? 0 };
}

function postAck(channel, n) {
  try {
    window.webkit.messageHandlers.brackmoor.postMessage(JSON.stringify({ ack: channel, n }));
  } catch (e) {
    console.error(e);
  }
}

function post(kind, name, args) {
  return new Promise((resolve, reject) => {
    const id = nextCall++;
    calls.set(id, { resolve, reject });
    try {
      // JSON drops keys whose value is undefined: an absent argument stays absent.
      window.webkit.messageHandlers.brackmoor.postMessage(JSON.stringify({ id, [kind]: name, args }));
    } catch (e) {
      calls.delete(id);
      reject(String(e));
    }
  });
}

// A stream from one command to this page. JSON messages arrive as values, terminal output as
// Uint8Array (an empty one is a message too, and ends a shell's output).
//
// Byte messages are acknowledged to the shell, which stops reading a terminal's output from SSH while
// more than about 1 MiB is unacknowledged. By default a message counts as taken once `onmessage`
// returns. A terminal pane passes { manualAck: true } and acknowledges once xterm.js has parsed the
// bytes, so a flood (`yes`) is held back at the server instead of piling up in the page:
//   const onData = new Channel((bytes) => term.write(bytes, () => onData.ack(bytes.length)), { manualAck: true });
export class Channel {
  constructor(onmessage = () => {}, { manualAck = false } = {}) {
    this.id = nextChannel++;
    this.onmessage = onmessage;
    this.manualAck = manualAck;
    this.unsentAck = 0;
    channels.set(this.id, this);
  }
  receive(message) {
    this.onmessage(message);
    if (!this.manualAck && message instanceof Uint8Array) this.ack(message.length);
  }
  // Tells the shell that `n` more bytes of this channel have been taken. Acknowledgements of one
  // turn of the page's event loop travel together.
  ack(n) {
    if (!(n > 0)) return;
    if (this.unsentAck === 0) {
      queueMicrotask(() => {
        const total = this.unsentAck;
        this.unsentAck = 0;
        postAck(this.id, total);
      });
    }
    this.unsentAck += n;
  }
  close() {
    channels.delete(this.id);
  }
  toJSON() {
    return { __channel__: this.id };
  }
}

// One of the application's commands.
export function invoke(cmd, args = {}) {
  return post('cmd', cmd, args);
}

// One of the shell's own operations ("family.operation").
export function shellOp(op, args = {}) {
  return post('op', op, args);
}

// Listens on this window for `event` (sent to all windows or to this one). Resolves to a function
// that stops listening.
export async function listen(event, handler) {
  const id = await shellOp('event.listen', { event });
  if (!listeners.has(event)) listeners.set(event, new Map());
  listeners.get(event).set(id, handler);
  return () => {
    listeners.get(event)?.delete(id);
    return shellOp('event.unlisten', { id });
  };
}

export function emit(event, payload) {
  return shellOp('event.emit', { event, payload });
}

export function emitTo(target, event, payload) {
  return shellOp('event.emit_to', { target, event, payload });
}

// A handle on one window of the app. Positions and sizes are physical pixels.
export class AppWindow {
  constructor(label) {
    this.label = label;
  }
  scaleFactor() {
    return shellOp('window.scale_factor', { label: this.label });
  }
  innerPosition() {
    return shellOp('window.inner_position', { label: this.label });
  }
  outerPosition() {
    return shellOp('window.outer_position', { label: this.label });
  }
  innerSize() {
    return shellOp('window.inner_size', { label: this.label });
  }
  outerSize() {
    return shellOp('window.outer_size', { label: this.label });
  }
  title() {
    return shellOp('window.title', { label: this.label });
  }
  setFocus() {
    return shellOp('window.set_focus', { label: this.label });
  }
  // Files dragged from the desktop over this window: handler({ payload: { type, paths, position } })
  // with type "enter", "over", "drop" or "leave" and position in physical pixels.
  onDragDropEvent(handler) {
    return listen('shell://drag-drop', handler);
  }
}

export function getCurrentWindow() {
  return new AppWindow(native.label);
}

export async function getAllWindows() {
  const labels = await shellOp('window.list');
  return labels.map((label) => new AppWindow(label));
}

// A new window showing a page of the app. Options: url (relative, e.g. "index.html?server=x"),
// title, width, height, x, y (logical pixels).
export function createWindow(label, options = {}) {
  return shellOp('webview.create', { label, ...options });
}

export const dialog = {
  // { title, multiple, directory, defaultPath } -> null, a path, or (multiple) a list of paths
  open: (options = {}) => shellOp('dialog.open', options),
  // { title, defaultPath } -> null or a path
  save: (options = {}) => shellOp('dialog.save', options),
};

export const path = {
  tempDir: () => shellOp('path.resolve_directory', { directory: 'temp' }),
  join: (...paths) => shellOp('path.join', { paths }),
};

// Drags local files out to the desktop; icon is an image data URL.
export function startDrag({ items, icon }) {
  return shellOp('drag.start', { paths: items, icon });
}

export function getVersion() {
  return shellOp('app.version');
}

export function relaunch() {
  return shellOp('process.restart');
}

export function openUrl(url) {
  return shellOp('opener.open_url', { url });
}

// An update offered by the server: version, currentVersion, body (release notes, or null), date
// (or null), and rid, the shell's handle on it. download's onEvent receives, in order,
// { event: 'Started', data: { contentLength } } (contentLength absent when the size is not
// announced), one { event: 'Progress', data: { chunkLength } } per received chunk, and
// { event: 'Finished' }. Only a download whose signature verified can be installed.
export class Update {
  constructor(offer) {
    Object.assign(this, offer);
  }
  download(onEvent = () => {}, options = {}) {
    return updater.download(this.rid, onEvent, options);
  }
  install() {
    return updater.install(this.rid);
  }
  downloadAndInstall(onEvent = () => {}, options = {}) {
    return shellOp('updater.download_and_install', { rid: this.rid, onEvent: new Channel(onEvent), ...options });
  }
  close() {
    return updater.close(this.rid);
  }
}

// Options: { timeout } in milliseconds. check resolves to an Update, or null when the running
// version is current.
export const updater = {
  check: async (options = {}) => {
    const offer = await shellOp('updater.check', options);
    return offer ? new Update(offer) : null;
  },
  download: (rid, onEvent, options = {}) =>
    shellOp('updater.download', { rid, onEvent: new Channel(onEvent), ...options }),
  install: (rid) => shellOp('updater.install', { rid }),
  close: (rid) => shellOp('resources.close', { rid }),
};

export const label = native.label;
