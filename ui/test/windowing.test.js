import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CrossDrag, ghostText, hitTest } from '../src/lib/windowing.js';

test('the ghost names the only item, or counts them', () => {
  assert.equal(ghostText({ items: [{ name: 'a.txt', kind: 'file' }] }), 'a.txt');
  assert.equal(ghostText({ items: [{ name: 'a' }, { name: 'b' }, { name: 'c' }] }), '3 öğe');
});

// Own window "main" at screen (100, 100), scale 2, page 400 × 300 CSS px (800 × 600 physical),
// under a 60 px title bar. Window "w" at (1000, 100), scale 1, 500 × 400.
const rects = [
  { label: 'main', x: 100, y: 100, w: 800, h: 600, scale: 2, outer: { x: 100, y: 40, w: 800, h: 660 } },
  { label: 'w', x: 1000, y: 100, w: 500, h: 400, scale: 1, outer: { x: 1000, y: 70, w: 500, h: 430 } },
];
const page = { width: 400, height: 300 };

test('hit test over all windows', () => {
  const cases = [
    // rects, cx, cy, result
    [rects, 10, 20, { kind: 'window', label: 'main', x: 10, y: 20 }],
    [null, 10, 20, { kind: 'window', label: 'main', x: 10, y: 20 }],
    [null, 500, 20, null], // no geometry yet
    [[], 500, 20, { kind: 'outside' }], // geometry could not be read
    [rects, 460, 50, { kind: 'window', label: 'w', x: 20, y: 100 }], // screen (1020, 200)
    [rects, 460, -10, { kind: 'frame' }], // screen (1020, 80): w's title bar
    [rects, 10, -20, { kind: 'frame' }], // own title bar
    [rects, 460, -30, { kind: 'outside' }], // screen (1020, 40): above w
    [rects, 400, 20, { kind: 'outside' }], // own right edge is exclusive, screen 900 between the windows
  ];
  for (const [r, cx, cy, want] of cases) assert.deepEqual(hitTest(r, 'main', page, cx, cy), want, `${cx},${cy}`);
});

function recorder() {
  const log = [];
  const timers = new Map();
  let next = 1;
  const fx = {
    send: (label, m) => log.push(['send', label, m.t, m.x, m.y, m.copy, m.to === label]),
    ghost: (visible) => log.push(['ghost', visible]),
    setTimer: (fn) => {
      timers.set(next, fn);
      return next++;
    },
    clearTimer: (h) => timers.delete(h),
    outside: () => log.push(['outside']),
    end: () => log.push(['end']),
  };
  const fire = () => {
    const pending = [...timers.values()];
    timers.clear();
    pending.forEach((fn) => fn());
  };
  return { log, fx, timers, fire };
}

function drag() {
  const r = recorder();
  const source = { sessionId: 's', serverId: 'srv', dir: '/d', items: [{ name: 'a', kind: 'file' }] };
  const d = new CrossDrag(source, 'main', () => page, r.fx);
  d.setRects(rects);
  return { d, ...r, sends: () => r.log.filter((e) => e[0] === 'send').map((e) => e.slice(1, 6)) };
}

test('a drag inside the own window sends "over" there and ends with one "drop"', () => {
  const { d, log, sends } = drag();
  d.move(10, 10, false);
  d.move(20, 30, false);
  d.release(20, 30, true);
  assert.deepEqual(sends(), [
    ['main', 'over', 10, 10, false],
    ['main', 'over', 20, 30, false],
    ['main', 'drop', 20, 30, true],
  ]);
  assert.ok(log.every((e) => e[0] !== 'send' || e[6]), 'every message names its window in `to`');
  assert.equal(log.filter((e) => e[0] === 'end').length, 1);
});

test('moving to another window leaves the first; a title bar leaves and starts no drag-out', () => {
  const { d, log, timers, sends } = drag();
  d.move(10, 10, false);
  d.move(460, 50, false);
  d.move(460, -10, false);
  assert.deepEqual(sends(), [
    ['main', 'over', 10, 10, false],
    ['main', 'leave', 0, 0, false],
    ['w', 'over', 20, 100, false],
    ['w', 'leave', 0, 0, false],
  ]);
  assert.equal(timers.size, 0);
  assert.deepEqual(log.at(-2), ['ghost', false]);
});

test('outside for less than the delay continues; staying out leaves and hands over', () => {
  const { d, log, timers, fire, sends } = drag();
  d.move(10, 10, false);
  d.move(460, -30, false);
  d.move(460, -35, false);
  assert.equal(timers.size, 1, 'one timer however many moves outside');
  d.move(11, 11, false);
  assert.equal(timers.size, 0, 'coming back cancels the hand-over');
  d.move(460, -30, false);
  fire();
  assert.deepEqual(sends().at(-1), ['main', 'leave', 0, 0, false]);
  assert.deepEqual(log.slice(-2), [['end'], ['outside']]);
  d.move(10, 10, false);
  d.release(10, 10, false);
  assert.deepEqual(log.slice(-2), [['end'], ['outside']], 'an ended drag ignores further events');
});

test('Escape leaves the current target and drops nothing; a release outside leaves too', () => {
  const esc = drag();
  esc.d.move(460, 50, false);
  esc.d.escape();
  assert.deepEqual(esc.sends(), [
    ['w', 'over', 20, 100, false],
    ['w', 'leave', 0, 0, false],
  ]);
  const out = drag();
  out.d.move(10, 10, false);
  out.d.release(460, -30, false);
  assert.deepEqual(out.sends().at(-1), ['main', 'leave', 0, 0, false]);
});

test('without geometry yet, moves outside the own page are ignored', () => {
  const r = recorder();
  const d = new CrossDrag({ items: [] }, 'main', () => page, r.fx);
  d.move(500, 10, false);
  assert.deepEqual(r.log, []);
});
