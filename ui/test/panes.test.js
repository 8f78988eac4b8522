import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  AckCounter,
  barButtons,
  dividerHeight,
  shortcutAction,
  storedTermHeight,
  storeTermHeight,
  syncScrollBarPerFrame,
  tabText,
} from '../src/lib/panes.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    map,
  };
}

const brokenStorage = {
  getItem() {
    throw new Error('denied');
  },
  setItem() {
    throw new Error('denied');
  },
};

test('the stored drawer height falls back to 260 unless it is a non-zero number', () => {
  const cases = [
    [undefined, 260],
    ['400', 400],
    ['0', 260],
    ['', 260],
    ['tall', 260],
    ['400px', 260],
    ['120.5', 120.5],
  ];
  for (const [stored, want] of cases) {
    const storage = memoryStorage(stored === undefined ? {} : { 'brackmoor.termHeight': stored });
    assert.equal(storedTermHeight(storage), want, `stored ${stored}`);
  }
  assert.equal(storedTermHeight(brokenStorage), 260);
});

test('a dragged height is stored in whole pixels, and a refusing storage is ignored', () => {
  const storage = memoryStorage();
  storeTermHeight(storage, 312.6);
  assert.equal(storage.map.get('brackmoor.termHeight'), '313');
  assert.doesNotThrow(() => storeTermHeight(brokenStorage, 300));
});

test('bar titles and tab texts', () => {
  assert.deepEqual(
    barButtons(false).map(([t, title]) => [t, title]),
    [
      ['new', 'Yeni terminal (Ctrl+Shift+T)'],
      ['split', 'Sağa böl (Ctrl+Shift+D)'],
      ['close', 'Terminali kapat (Ctrl+Shift+W)'],
      ['hide', 'Gizle'],
    ],
  );
  assert.equal(barButtons(true)[0][1], 'Yeni terminal (⌘T)');
  assert.deepEqual(tabText(1, 1), { text: 'Terminal 1', count: null });
  assert.deepEqual(tabText(4, 3), { text: 'Terminal 4', count: '(3)' });
});

test('drawer shortcuts take only their own modifier, and leave the rest to the shell', () => {
  const key = (key, mods = {}, type = 'keydown') => ({ type, key, ctrlKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    // event, mac, action
    [key('T', { ctrlKey: true, shiftKey: true }), false, 'new'],
    [key('d', { ctrlKey: true, shiftKey: true }), false, 'split'],
    [key('W', { ctrlKey: true, shiftKey: true }), false, 'close'],
    [key('t', { ctrlKey: true }), false, null], // Ctrl+T belongs to the shell
    [key('T', { ctrlKey: true, shiftKey: true }, 'keyup'), false, null],
    [key('x', { ctrlKey: true, shiftKey: true }), false, null],
    [key('t', { metaKey: true }), true, 'new'],
    [key('t', { metaKey: true, ctrlKey: true }), true, null], // Control+Command+T goes to the emulator
    [key('T', { ctrlKey: true, shiftKey: true }), true, null],
  ];
  for (const [event, mac, want] of cases) {
    assert.equal(shortcutAction(event, mac), want, JSON.stringify([event, mac]));
  }
});

test('the divider keeps the drawer between 80 px and the parent height minus 120', () => {
  const cases = [
    // start height, start y, y, parent height, height
    [260, 500, 450, 800, 310], // dragged up 50 px
    [260, 500, 0, 800, 680], // far above the top limit
    [260, 500, 900, 800, 80], // far below
    [260, 500, 450, 150, 80], // parent under 200 px: held at 80
  ];
  for (const [h, y0, y, parent, want] of cases) assert.equal(dividerHeight(h, y0, y, parent), want);
});

test('parsed output is acknowledged in steps, none lost and none far behind', () => {
  const counter = new AckCounter(1000);
  let acked = 0;
  let parsed = 0;
  for (const n of [10, 400, 589, 1, 5000, 3, 997]) {
    parsed += n;
    acked += counter.parsed(n);
    assert.ok(parsed - acked < 1000, `${parsed - acked} bytes waiting`);
  }
  assert.equal(acked, 10 + 400 + 589 + 1 + 5000 + 3 + 997);
});

test('the scroll bar follows a flood once a frame, and is up to date before the user scrolls', () => {
  const frames = [];
  const synced = [];
  const scrolled = [];
  const listeners = {};
  const element = { addEventListener: (type, fn, options) => (listeners[type] = { fn, options }) };
  const viewport = {
    _renderService: { addRefreshCallback: (fn) => frames.push(fn) },
    _sync(ydisp) {
      synced.push(ydisp);
    },
    scrollLines(disp) {
      scrolled.push([synced.length, disp]);
    },
  };
  assert.equal(syncScrollBarPerFrame(viewport, element), true);
  for (let i = 0; i < 1000; i += 1) viewport._sync(); // the buffer scrolled a thousand lines
  assert.deepEqual(synced, []);
  assert.equal(frames.length, 1);
  viewport._sync(7); // the emulator's own frame-queued update, with the position it wants
  assert.deepEqual(synced, [7]);
  frames.shift()();
  assert.deepEqual(synced, [7, undefined]); // at the frame: wherever the buffer stands then
  // Pending, the update is made before a scroll by key and before a wheel turn; not made again
  // when nothing is pending.
  viewport._sync();
  viewport.scrollLines(-3);
  assert.deepEqual(scrolled, [[3, -3]]);
  listeners.wheel.fn();
  assert.equal(synced.length, 4);
  assert.equal(listeners.wheel.options.capture, true);
  frames.shift()();
  listeners.pointerdown.fn();
  viewport.scrollLines(2);
  assert.equal(synced.length, 5);
  // Another emulator's viewport is left as it is.
  for (const other of [undefined, {}, { _sync() {} }]) assert.equal(syncScrollBarPerFrame(other, element), false);
});
