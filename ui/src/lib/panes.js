// The rules of the terminal drawer that need no page: the remembered height, the bar's
// buttons and tab texts, the shortcuts, the divider's limits, and the accounting of
// output bytes the emulator has parsed.

export const termHeightKey = 'brackmoor.termHeight';
export const defaultTermHeight = 260;

/** The stored drawer height, or 260 when it is missing, not a number, 0, or unreadable. */
export function storedTermHeight(storage) {
  try {
    const value = Number(storage.getItem(termHeightKey));
    // A missing key reads as null, which Number turns into 0: the same fallback as a stored 0.
    return Number.isFinite(value) && value !== 0 ? value : defaultTermHeight;
  } catch {
    return defaultTermHeight;
  }
}

/** Remembers a dragged height; a storage that refuses simply forgets it. */
export function storeTermHeight(storage, height) {
  try {
    storage.setItem(termHeightKey, String(Math.round(height)));
  } catch {
    // Not remembered: the next show uses the old or the default height.
  }
}

export const terminalOptions = Object.freeze({
  fontFamily: '"SF Mono", Menlo, Consolas, "DejaVu Sans Mono", monospace',
  fontSize: 12,
  cursorBlink: true,
  scrollback: 5000,
  // The Unicode width tables are reached through the emulator's proposed interface.
  allowProposedApi: true,
  theme: Object.freeze({
    background: '#1e1e1e', // the light page's drawer; terminalTheme gives the dark page's
    foreground: '#d4d4d4',
    cursor: '#d4d4d4',
    selectionBackground: '#264f78',
  }),
});

/**
 * xterm.js 6 brings its scroll bar up to date on every line the buffer scrolls (the viewport's
 * `_sync`, called from the buffer's scroll event): in a flood of short lines (`yes` scrolls every two
 * bytes) that was about a third of the emulator's time. The screen is drawn once a frame, and the
 * scroll bar now follows it there: a call from the buffer's scroll (no argument) queues one update
 * for the next frame, and the emulator's own frame-queued call (which passes the position it wants)
 * runs at once as before. A scroll by the user counts from where the scroll bar stands, so a pending
 * update is made first: before the viewport's own scrolls (keys, the interface) and before a wheel
 * turn or a press on the scroll bar inside `element` reaches the emulator. A viewport without those
 * members (another xterm.js) is left as it is; returns whether the change was made.
 */
export function syncScrollBarPerFrame(viewport, element) {
  const sync = viewport?._sync;
  const render = viewport?._renderService;
  if (typeof sync !== 'function' || typeof render?.addRefreshCallback !== 'function') return false;
  let queued = false;
  viewport._sync = function syncPerFrame(...args) {
    if (args.length > 0) return sync.apply(this, args);
    if (queued) return undefined;
    queued = true;
    render.addRefreshCallback(() => {
      queued = false;
      sync.call(this);
    });
    return undefined;
  };
  // The frame's update still comes; made twice, it finds nothing to change the second time.
  const catchUp = () => {
    if (queued) sync.call(viewport);
  };
  for (const name of ['scrollLines', 'scrollToLine']) {
    const scroll = viewport[name];
    if (typeof scroll !== 'function') continue;
    viewport[name] = function scrollFromHere(...args) {
      catchUp();
      return scroll.apply(this, args);
    };
  }
  for (const type of ['wheel', 'pointerdown']) element?.addEventListener(type, catchUp, { capture: true, passive: true });
  return true;
}

/** The drawer's background (the style sheet's --term-bg) for a light or a dark page. */
export const termBackground = Object.freeze({ light: '#1e1e1e', dark: '#121213' });

/** The emulator's colours for a page in the dark scheme or not. */
export function terminalTheme(dark) {
  return { ...terminalOptions.theme, background: dark ? termBackground.dark : termBackground.light };
}

/** The modifier text in shortcut hints. */
export function modHint(mac) {
  return mac ? '⌘' : 'Ctrl+Shift+';
}

/** The bar's buttons in order: data-t, title, icon name. */
export function barButtons(mac) {
  const mod = modHint(mac);
  return [
    ['new', `Yeni terminal (${mod}T)`, 'plus'],
    ['split', `Sağa böl (${mod}D)`, 'split'],
    ['close', `Terminali kapat (${mod}W)`, 'trash'],
    ['hide', 'Gizle', 'close'],
  ];
}

/** A tab button's text and, with several panes, the muted pane count. */
export function tabText(n, paneCount) {
  return { text: `Terminal ${n}`, count: paneCount > 1 ? `(${paneCount})` : null };
}

/**
 * What a key event inside a terminal does: "split", "new", "close", or null to leave it
 * to the emulator. On macOS the modifier is Command without Control (so Control+Command
 * keys reach the shell); elsewhere Control with Shift, as plain Control keys belong to it.
 */
export function shortcutAction(event, mac) {
  if (event.type !== 'keydown') return null;
  const held = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && event.shiftKey;
  if (!held) return null;
  return { d: 'split', t: 'new', w: 'close' }[String(event.key).toLowerCase()] ?? null;
}

export const minDrawerHeight = 80;
export const drawerHeadroom = 120;

/** The drawer height while the divider is dragged: up makes it taller, within 80 and parent − 120. */
export function dividerHeight(startHeight, startY, y, parentHeight) {
  const limit = parentHeight - drawerHeadroom;
  return Math.max(minDrawerHeight, Math.min(limit, startHeight + startY - y));
}

/**
 * Counts output bytes the emulator has parsed and says when to acknowledge them. The
 * backend stops reading a shell whose unacknowledged output passes what the pane draws
 * in about a quarter of a second (never less than 256 KiB, never more than 1 MiB), so the
 * page acknowledges in steps well below that: small enough never to stall the stream,
 * large enough that a flood of output is not one bridge message per chunk.
 */
export class AckCounter {
  constructor(step = 64 * 1024) {
    this.step = step;
    this.pending = 0;
  }

  /** Notes n parsed bytes; answers the count to acknowledge now (0 to wait). */
  parsed(n) {
    this.pending += n;
    if (this.pending < this.step) return 0;
    const due = this.pending;
    this.pending = 0;
    return due;
  }
}
