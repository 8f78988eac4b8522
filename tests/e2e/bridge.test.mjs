// The real app under WebKitWebDriver: commands through the bridge, channel order, windows and
// events between them, the permission set as the pages meet it, and a screenshot of the main window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './webdriver.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test('the main window shows the page and answers commands', async () => {
  const s = app.session;
  await s.switchToLabel('main');
  assert.equal(await s.url(), 'brackmoor://localhost/index.html');
  const out = await s.run(async () => {
    const shell = window.__BRACKMOOR_SHELL__;
    const dirs = await shell.invoke('local_is_dir', { paths: ['/', '/no/such/path'] });
    const missingArg = await shell.invoke('local_is_dir', {}).then(() => 'answered', (e) => e);
    const unknown = await shell.invoke('no_such_command').then(() => 'answered', (e) => e);
    const version = await shell.getVersion();
    return { dirs, missingArg, unknown, version, title: document.title };
  });
  assert.deepEqual(out.dirs, [true, false]);
  assert.match(out.missingArg, /`paths`/);
  assert.equal(out.unknown, 'unknown command no_such_command');
  assert.equal(out.version, '0.1.0');
  assert.equal(out.title, 'Brackmoor');
  const file = await s.screenshot('e2e-main');
  assert.ok(file.endsWith('e2e-main.png'));
});

test('channel messages arrive in order and before their answer, under load', async () => {
  const s = app.session;
  await s.switchToLabel('main');
  const results = await s.run(async () => {
    const shell = window.__BRACKMOOR_SHELL__;
    const one = async (count) => {
      const progress = [];
      const data = [];
      const answer = await shell.invoke('test_stream', {
        count,
        onProgress: new shell.Channel((m) => progress.push(m.done)),
        onData: new shell.Channel((m) => data.push(m)),
      });
      // Read at the moment the answer arrives: everything sent before it must be here already.
      let inOrder = progress.length === count && data.length === count + 1;
      for (let i = 0; inOrder && i < count; i++) {
        inOrder = progress[i] === i && data[i].length === 3 && data[i][0] === (i & 255) &&
          data[i][1] === ((i >> 8) & 255) && data[i][2] === 255;
      }
      const last = data[data.length - 1];
      return { answer, inOrder, endsEmpty: last instanceof Uint8Array && last.length === 0 };
    };
    return Promise.all([5000, 5000, 5000, 5000, 0].map(one));
  });
  for (const r of results) {
    assert.equal(r.inOrder, true);
    assert.equal(r.endsEmpty, true);
    assert.equal(r.answer.delivered, true);
  }
});

test('windows: a new w- window, events to it, geometry, and the permission set', async () => {
  const s = app.session;
  await s.switchToLabel('main');
  const label = `w-${Date.now()}-0`;
  const created = await s.run(async (label) => {
    const shell = window.__BRACKMOOR_SHELL__;
    const first = await shell.createWindow(label, { url: 'index.html', title: 'Brackmoor', width: 1200, height: 760, x: 40, y: 40 });
    const again = await shell.createWindow(label, { url: 'index.html' }).then(() => 'created', (e) => e);
    const remote = await shell.createWindow('w-remote', { url: 'https://example.com/' }).then(() => 'created', (e) => e);
    const other = await shell.createWindow('other', { url: 'index.html' });
    localStorage.setItem('brackmoor.e2e', label);
    return { first, again, remote, other };
  }, label);
  assert.equal(created.first, null);
  assert.match(created.again, /already exists/);
  assert.match(created.remote, /not a page of the app/);

  // The new window listens; the main window sends it an event by label and one to all.
  await s.switchToLabel(label);
  await s.run(async () => {
    const shell = window.__BRACKMOOR_SHELL__;
    window.received = [];
    await shell.listen('ping', (e) => window.received.push(e.payload));
  });
  await s.switchToLabel('main');
  await s.run(async (label) => {
    const shell = window.__BRACKMOOR_SHELL__;
    await shell.emitTo(label, 'ping', { n: 1 });
    await shell.emitTo('main', 'ping', { n: 'not for the w- window' });
    await shell.emit('ping', { n: 2 });
  }, label);
  await s.switchToLabel(label);
  const seen = await s.run(async () => {
    const shell = window.__BRACKMOOR_SHELL__;
    for (let i = 0; i < 50 && window.received.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
    const me = shell.getCurrentWindow();
    const all = await shell.getAllWindows();
    const geometry = await Promise.all(all.map(async (w) => ({
      label: w.label, inner: await w.innerPosition(), size: await w.innerSize(),
      outer: await w.outerSize(), scale: await w.scaleFactor(),
    })));
    const refusals = {
      exit: await shell.shellOp('process.exit').then(() => 'allowed', (e) => e),
      ftp: await shell.openUrl('ftp://example.com/').then(() => 'allowed', (e) => e),
      https: await shell.openUrl('https://example.com/').then(() => 'allowed', (e) => e),
      mailto: await shell.openUrl('mailto:someone@example.com').then(() => 'allowed', (e) => e),
    };
    const canCreate = await shell.createWindow(`w-${Date.now()}-1`, { url: 'index.html' }).then(() => 'allowed', (e) => e);
    const temp = await shell.path.tempDir();
    const joined = await shell.path.join(temp, '../x', 'y');
    // Windows share one store, but a write reaches another window's process a moment later.
    for (let i = 0; i < 300 && localStorage.getItem('brackmoor.e2e') === null; i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    const shared = localStorage.getItem('brackmoor.e2e');
    return { received: window.received, label: me.label, geometry, refusals, canCreate, temp, joined, shared };
  });
  assert.deepEqual(seen.received, [{ n: 1 }, { n: 2 }]);
  assert.equal(seen.label, label);
  const mine = seen.geometry.find((g) => g.label === label);
  assert.deepEqual(mine.size, { width: 1200, height: 760 });
  assert.equal(mine.scale, 1);
  assert.ok(seen.geometry.some((g) => g.label === 'main'));
  assert.match(seen.refusals.exit, /not allowed/);
  assert.match(seen.refusals.ftp, /not allowed/);
  // Allowed through the scope; the launch itself may still fail on a machine without a browser.
  assert.doesNotMatch(seen.refusals.https, /not allowed/);
  assert.doesNotMatch(seen.refusals.mailto, /not allowed/);
  assert.equal(seen.canCreate, 'allowed');
  assert.equal(seen.joined, `${seen.temp}/../x/y`);
  assert.equal(seen.shared, label, 'local storage is shared by all windows');

  // A window with any other label: every command, but none of the shell's operations.
  await s.switchToLabel('other');
  const other = await s.run(async () => {
    const shell = window.__BRACKMOOR_SHELL__;
    return {
      command: await shell.invoke('local_is_dir', { paths: ['/'] }),
      create: await shell.createWindow('w-from-other', { url: 'index.html' }).then(() => 'allowed', (e) => e),
      version: await shell.getVersion().then(() => 'allowed', (e) => e),
      restart: await shell.relaunch().then(() => 'allowed', (e) => e),
      listen: await shell.listen('ping', () => {}).then(() => 'allowed', (e) => e),
    };
  });
  assert.deepEqual(other.command, [true]);
  for (const key of ['create', 'version', 'restart', 'listen']) assert.match(other[key], /is not allowed in window other/);
  await s.switchToLabel(label);
  await s.screenshot('e2e-second-window');
});

test('a terminal channel holds its producer back until the page acknowledges', async () => {
  const s = app.session;
  await s.switchToLabel('main');
  const out = await s.run(async () => {
    const shell = window.__BRACKMOOR_SHELL__;
    const limit = 64 * 1024, chunk = 16 * 1024, total = 1024 * 1024;
    let received = 0;
    const held = [];
    let ended;
    const done = new Promise((r) => (ended = r));
    const ch = new shell.Channel((m) => {
      if (m.length === 0) return ended();
      received += m.length;
      held.push(m.length);
    }, { manualAck: true });
    const answer = shell.invoke('test_flow', { total, chunk, limit, onData: ch });
    const settle = async () => {
      let last = -1;
      while (last !== received) {
        last = received;
        await new Promise((r) => setTimeout(r, 150));
      }
      return received;
    };
    // Nothing acknowledged: the producer stops once more than the limit is outstanding.
    const stalled = await settle();
    // Acknowledge half of it: it resumes, and stops again.
    let half = 0;
    while (held.length && half < stalled / 2) half += held.shift();
    ch.ack(half);
    const resumed = await settle();
    // From now on acknowledge everything as it comes: it runs to the end.
    ch.onmessage = (m) => {
      if (m.length === 0) return ended();
      received += m.length;
      ch.ack(m.length);
    };
    ch.ack(held.reduce((a, b) => a + b, 0));
    await done;
    return { stalled, half, resumed, received, answer: await answer, limit, chunk };
  });
  assert.equal(out.stalled, out.limit + out.chunk, 'stops one chunk beyond the limit');
  assert.equal(out.resumed, out.stalled + out.half, 'resumes by what was acknowledged');
  assert.equal(out.received, 1024 * 1024);
  assert.deepEqual(out.answer, { sent: 1024 * 1024, pageGone: false });
});
