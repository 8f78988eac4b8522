// The desktop bridge under Xvfb: cold start to the main window's first paint, the round trip of one
// command through the bridge (median and p99), and 100 MiB of terminal bytes through a channel into
// the page. Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   bench/run.sh xvfb-run -a node bench/desktop_bridge.mjs
import { performance } from 'node:perf_hooks';
import { startApp } from '../tests/e2e/webdriver.mjs';

process.env.BRACKMOOR_E2E_APP ??= new URL('../build/tests/brackmoor-e2e', import.meta.url).pathname;
process.env.NO_AT_BRIDGE ??= '1';

const launched = Date.now();
const { session, stop } = await startApp();
try {
  await session.switchToLabel('main');
  const paint = await session.run(async () => {
    for (let i = 0; i < 100; i++) {
      const entry = performance.getEntriesByType('paint')[0];
      if (entry) return performance.timeOrigin + entry.startTime;
      await new Promise((r) => setTimeout(r, 20));
    }
    return null;
  });
  console.log(`cold start to first paint: ${paint ? Math.round(paint - launched) : '?'} ms (driver start included)`);

  const rtt = await session.run(async () => {
    const shell = window.__BRACKMOOR_SHELL__;
    const times = [];
    for (let i = 0; i < 2000; i++) {
      const t = performance.now();
      await shell.invoke('local_is_dir', { paths: ['/'] });
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return { median: times[1000], p99: times[1980] };
  });
  console.log(`invoke round trip: median ${rtt.median.toFixed(3)} ms, p99 ${rtt.p99.toFixed(3)} ms`);

  for (const chunk of [4096, 65536]) {
    const mbps = await session.run(async (chunk) => {
      const shell = window.__BRACKMOOR_SHELL__;
      const total = 100 * 1024 * 1024;
      let received = 0;
      const t = performance.now();
      await new Promise((resolve) => {
        const ch = new shell.Channel((m) => {
          received += m.length;
          if (m.length === 0) resolve();
        });
        shell.invoke('test_bytes', { total, chunk, onData: ch });
      });
      if (received !== total) throw new Error(`received ${received}`);
      return total / 1e6 / ((performance.now() - t) / 1000);
    }, chunk);
    console.log(`100 MiB through a channel in ${chunk}-byte messages: ${mbps.toFixed(1)} MB/s`);
  }
} finally {
  await stop();
}
