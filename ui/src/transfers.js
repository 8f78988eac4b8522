// The transfers panel (the page's element `transfers`): one row per upload, download or
// copy with a progress bar and the average speed, kept after success, dropped with a
// notice after a failure, and the whole panel emptied a while after the last one ends.

import { visibleName } from './lib/names.js';
import { barMax, directionMarks, failureText, hideDelay, shouldRepaint, speedText } from './lib/progress.js';

function panel() {
  return document.getElementById('transfers');
}

function buildRow(label, direction) {
  const row = document.createElement('div');
  row.className = 'tr';
  row.title = visibleName(label);
  const top = document.createElement('div');
  top.className = 'tr-top';
  const mark = document.createElement('span');
  mark.className = 'tr-dir';
  mark.textContent = directionMarks[direction] ?? '';
  const name = document.createElement('span');
  name.className = 'tr-name';
  name.textContent = visibleName(label);
  const speed = document.createElement('span');
  speed.className = 'tr-speed';
  top.append(mark, name, speed);
  const bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  row.append(top, bar);
  return { row, speed, bar };
}

/** The transfers panel of one page over its bridge's channels and its notices: {runTransfer}. */
export function createTransfers({ bridge, notices }) {
  const { Channel } = bridge;
  // Shared by every transfer of this window.
  let running = 0;
  let hideTimer = null;

  /**
   * Runs one transfer in the panel. start(channel) starts the backend command with the
   * channel as its `onProgress` and answers its pending result. Settles with true or false,
   * never fails. With `speed` false (a transfer whose progress counts no bytes, such as a copy
   * within one server) the row shows no speed.
   */
  async function runTransfer(label, direction, start, { speed: showSpeed = true } = {}) {
    const box = panel();
    clearTimeout(hideTimer);
    hideTimer = null;
    box.hidden = false;
    const { row, speed, bar } = buildRow(label, direction);
    box.append(row);

    const started = performance.now();
    let lastRepaint = 0;
    const channel = new Channel(({ done, total }) => {
      const now = performance.now();
      if (!shouldRepaint(now, lastRepaint, done, total)) return;
      lastRepaint = now;
      bar.max = barMax(total);
      bar.value = done;
      if (showSpeed) speed.textContent = speedText(done, now - started);
    });

    running += 1;
    let ok;
    try {
      await start(channel);
      bar.value = bar.max;
      row.classList.add('done');
      ok = true;
    } catch (e) {
      row.remove();
      notices.showToast(failureText(label, e));
      ok = false;
    }
    channel.close();
    running -= 1;
    if (running === 0) {
      hideTimer = setTimeout(() => {
        hideTimer = null;
        box.hidden = true;
        box.replaceChildren();
      }, hideDelay);
    }
    return ok;
  }

  return { runTransfer };
}
