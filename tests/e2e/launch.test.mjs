// The fixture that starts the app under WebKitWebDriver: when another socket has taken the inspector
// port the driver handed to the app, that start is given up and the app started again, rather than
// the driver waiting for it for ever.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './webdriver.mjs';

test('the app starts although the inspector port it was given is taken', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'bm-e2e-launch-'));
  const real = process.env.BRACKMOOR_E2E_APP;
  const held = join(dir, 'held');
  process.env.BRACKMOOR_E2E_APP = new URL('./hold_inspector_port.py', import.meta.url).pathname;
  try {
    const app = await startApp({ env: { BM_REAL_APP: real, BM_HOLD_ONCE: held } });
    try {
      await app.session.switchToLabel('main');
    } finally {
      await app.stop();
    }
    assert.ok(existsSync(held), 'the first start found its port taken');
  } finally {
    process.env.BRACKMOOR_E2E_APP = real;
    await rm(dir, { recursive: true, force: true });
  }
});
