// The terminal drawer of a file browser view: tabs of side-by-side panes, each pane an
// emulator bound to one remote PTY shell of the view's session. The view creates the
// drawer with its drawer and divider elements and the page's services ({api, bridge,
// notices, isMac, storage}) and disposes of it with the tab; the menus type into it
// through run().

import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebglAddon } from '@xterm/addon-webgl';
import { icons } from './lib/markup.js';
import {
  AckCounter,
  barButtons,
  dividerHeight,
  shortcutAction,
  storedTermHeight as readHeight,
  storeTermHeight,
  syncScrollBarPerFrame,
  tabText,
  terminalOptions,
  terminalTheme,
} from './lib/panes.js';
import { indexAfterClose } from './lib/tabs.js';

function ignore() {}

// The bytes of a message on a terminal channel: the shell sends them as a byte array,
// a JSON message would be a list of numbers.
function messageBytes(message) {
  if (message instanceof Uint8Array) return message;
  return Uint8Array.from(message ?? []);
}

// Binary input from the emulator (some mouse reports) is one character per byte.
function binaryBytes(text) {
  return Array.from(text, (ch) => ch.charCodeAt(0) & 0xff);
}

// Shown when the emulator failed on the shell's output and was replaced by a fresh one.
export const emulatorFailedText = 'Terminal ekranı çizilemedi ve yenilendi; kabuk açık kalır.';

// How long a pane with output still waiting may go without parsing any of it, after the page
// saw an uncaught error, before its emulator counts as stuck.
const stuckMs = 1000;

// An emulator that throws while parsing keeps the failed chunk at the head of its write queue
// and schedules no further parsing: the pane would show nothing more. A throw inside write()
// arrives here; one from the emulator's own timer reaches the window's error event, so every
// pane with unparsed output is checked then.
const livePanes = new Set();
let watchingErrors = false;
function watchErrors() {
  if (watchingErrors) return;
  watchingErrors = true;
  window.addEventListener('error', (e) => {
    for (const pane of livePanes) pane.checkStuck(e.error ?? e.message);
  });
}

/** One emulator bound to one remote shell. */
export class TerminalPane {
  constructor(sessionId, page, dark) {
    this.sessionId = sessionId;
    this.page = page;
    this.el = document.createElement('div');
    this.el.className = 'term-pane';
    this.shellId = undefined;
    this.channel = null;
    this.observer = null;
    this.closed = false;
    this.handlers = null;
    this.unparsed = 0; // bytes handed to the emulator and not yet parsed
    this.parsedCount = 0; // writes parsed so far, to tell a stuck emulator from a busy one
    this.early = []; // typed before the shell was open, sent in order once it is
    this.createEmulator(terminalTheme(dark));
  }

  createEmulator(theme) {
    this.term = new Terminal({ ...terminalOptions, theme });
    // Automation reads the screen buffer through the pane's element (the canvas renderer
    // leaves no text in the DOM).
    this.el.xterm = this.term;
    this.fitter = new FitAddon();
    // Widths as the server's C library counts them (an emoji takes two cells), so full-screen
    // programs and the pane agree on where each character lands.
    this.term.loadAddon(new Unicode11Addon());
    this.term.unicode.activeVersion = '11';
  }

  // Puts the emulator into the pane and wires its input and size to the shell.
  attachEmulator() {
    const { onFocus, keyHandler } = this.handlers;
    this.term.loadAddon(this.fitter);
    this.term.open(this.el);
    // The public interface offers no way to this: the viewport sits on the emulator's core. The
    // listeners go on the emulator's own element, so they leave with it when it is replaced.
    syncScrollBarPerFrame(this.term._core?._viewport, this.term.element);
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => webgl.dispose());
      this.term.loadAddon(webgl);
    } catch {
      // No WebGL here: the emulator's default renderer draws instead.
    }
    this.term.attachCustomKeyEventHandler(keyHandler);
    this.term.textarea?.addEventListener('focus', onFocus);
    this.wireShell();
  }

  // What is typed before the shell is open waits for it (nothing a user types is lost); a size
  // change before then is taken up when it opens.
  wireShell() {
    const { api, notices } = this.page;
    const send = (data) => {
      if (this.shellId === undefined) this.early.push(data);
      else this.write(data).catch((e) => notices.showToast(e));
    };
    this.term.onData(send);
    this.term.onBinary((text) => send(binaryBytes(text)));
    this.term.onResize(({ cols, rows }) => {
      if (this.shellId !== undefined) api.shellResize(this.shellId, cols, rows).catch(ignore);
    });
  }

  async open(onExit, onFocus, keyHandler) {
    const { api, bridge } = this.page;
    this.handlers = { onFocus, keyHandler };
    this.attachEmulator();
    this.fit();
    watchErrors();
    livePanes.add(this);

    // Output is acknowledged once the emulator has parsed it, so a flood (yes, cat of a
    // big file) stalls the remote side instead of piling up in the page.
    const acks = new AckCounter();
    const channel = new bridge.Channel((message) => {
      const bytes = messageBytes(message);
      if (bytes.length === 0) {
        onExit();
        return;
      }
      if (this.closed) return;
      const term = this.term;
      this.unparsed += bytes.length;
      const parsed = () => {
        if (term !== this.term) return;
        this.unparsed -= bytes.length;
        this.parsedCount += 1;
        const due = acks.parsed(bytes.length);
        if (due) channel.ack?.(due);
      };
      try {
        term.write(bytes, parsed);
      } catch (e) {
        this.replaceEmulator(e);
      }
    }, { manualAck: true });
    this.channel = channel;
    this.acks = acks;

    let shellId;
    const opened = { cols: this.term.cols, rows: this.term.rows };
    try {
      shellId = await api.shellOpen(this.sessionId, opened.cols, opened.rows, channel);
    } catch (e) {
      if (this.closed) return;
      throw e;
    }
    if (this.closed) {
      // Closed while the shell was opening: nobody will ever close it otherwise.
      api.shellClose(shellId).catch(ignore);
      return;
    }
    this.shellId = shellId;
    if (this.term.cols !== opened.cols || this.term.rows !== opened.rows) {
      api.shellResize(shellId, this.term.cols, this.term.rows).catch(ignore);
    }
    for (const data of this.early.splice(0)) this.write(data).catch((e) => this.page.notices.showToast(e));
    this.observer = new ResizeObserver(() => this.fit());
    this.observer.observe(this.el);
  }

  // After an uncaught error somewhere in the page: if this pane has output waiting and parses
  // none of it for a while, its emulator failed on it.
  checkStuck(error) {
    if (this.closed || this.unparsed === 0) return;
    const term = this.term;
    const seen = this.parsedCount;
    setTimeout(() => {
      if (term === this.term && this.unparsed > 0 && this.parsedCount === seen) this.replaceEmulator(error);
    }, stuckMs);
  }

  // The emulator failed on the shell's output: a notice, and a fresh emulator in its place that
  // shows the output from here on and sends what is typed, on the same shell. The output the old
  // one never parsed is acknowledged, so the shell is not held back for it.
  replaceEmulator(error) {
    if (this.closed) return;
    console.error(error);
    this.page.notices.showToast(emulatorFailedText);
    const old = this.term;
    const hadFocus = old.textarea !== undefined && document.activeElement === old.textarea;
    const theme = old.options.theme;
    // The old emulator's queue is dropped with it: whatever it holds is counted as taken.
    const pending = this.unparsed;
    this.unparsed = 0;
    try {
      old.dispose();
    } catch {
      // A broken emulator may fail to tear down; it is gone from the page either way.
    }
    this.el.replaceChildren();
    this.createEmulator(theme);
    this.attachEmulator();
    this.fit();
    const due = this.acks.parsed(pending);
    if (due) this.channel?.ack?.(due);
    if (hadFocus) this.term.focus();
  }

  /** Fits the emulator to its element; a hidden pane keeps its size. */
  fit() {
    if (this.closed || this.el.clientWidth === 0) return;
    this.fitter.fit();
  }

  /** Types text (or raw bytes) into the shell. */
  write(text) {
    return this.page.api.shellWrite(this.shellId, text);
  }

  focus() {
    if (!this.closed) this.term.focus();
  }

  dispose() {
    if (this.closed) return;
    this.closed = true;
    if (this.shellId !== undefined) this.page.api.shellClose(this.shellId).catch(ignore);
    livePanes.delete(this);
    this.observer?.disconnect();
    this.channel?.close();
    this.term.dispose();
    this.el.remove();
  }
}

/** The drawer under a file list: a bar with tabs and buttons, and the shown tab's panes. */
export class TerminalDrawer {
  constructor(sessionId, drawer, divider, page, onToggle = ignore) {
    this.sessionId = sessionId;
    this.page = page;
    this.drawer = drawer;
    this.divider = divider;
    this.onToggle = onToggle;
    this.groups = [];
    this.group = null;
    this.pane = null;
    this.ready = null;
    this.seq = 0;

    const bar = document.createElement('div');
    bar.className = 'term-bar';
    this.tabsEl = document.createElement('div');
    this.tabsEl.className = 'term-tabs';
    bar.append(this.tabsEl);
    for (const [t, title, icon] of barButtons(page.isMac)) {
      const button = document.createElement('button');
      button.className = 'icon-btn';
      button.dataset.t = t;
      button.title = title;
      button.innerHTML = icons[icon];
      bar.append(button);
    }
    this.body = document.createElement('div');
    this.body.className = 'term-body';
    drawer.append(bar, this.body);
    drawer.style.height = `${readHeight(page.storage)}px`;

    // The emulators follow the page between the light and the dark scheme.
    this.scheme = window.matchMedia?.('(prefers-color-scheme: dark)') ?? null;
    this.onScheme = () => {
      for (const group of this.groups) for (const pane of group.panes) pane.term.options.theme = terminalTheme(this.dark);
    };
    this.scheme?.addEventListener?.('change', this.onScheme);

    divider.addEventListener('pointerdown', (e) => this.dragDivider(e));
    bar.addEventListener('click', (e) => this.barClick(e));
  }

  barClick(e) {
    const tab = e.target.closest('.term-tab');
    if (tab) {
      const group = this.groups[Number(tab.dataset.g)];
      if (group) this.select(group);
      return;
    }
    const t = e.target.closest('[data-t]')?.dataset.t;
    // Failures of opening a pane were already shown by addPane.
    if (t === 'new') this.addGroup().catch(ignore);
    else if (t === 'split') this.split().catch(ignore);
    else if (t === 'close' && this.pane) this.close(this.pane);
    else if (t === 'hide') this.hide();
  }

  get visible() {
    return !this.drawer.hidden;
  }

  get dark() {
    return !!this.scheme?.matches;
  }

  toggle() {
    return this.visible ? this.hide() : this.show();
  }

  hide() {
    this.drawer.hidden = true;
    this.divider.hidden = true;
    this.onToggle();
    return Promise.resolve();
  }

  show() {
    this.drawer.hidden = false;
    this.divider.hidden = false;
    this.drawer.style.height = `${readHeight(this.page.storage)}px`;
    this.onToggle();
    if (!this.ready) {
      // Shared by every show until the first tab is open, so a button and a menu's run in
      // quick succession open one tab.
      const opening = this.addGroup().catch((e) => {
        if (this.ready === opening) this.ready = null;
        this.hide();
        throw e;
      });
      this.ready = opening;
    }
    return this.ready.then(() => {
      this.group?.panes.forEach((p) => p.fit());
      this.pane?.focus();
    });
  }

  addGroup() {
    this.seq += 1;
    const el = document.createElement('div');
    el.className = 'term-group';
    const group = { el, panes: [], n: this.seq };
    this.groups.push(group);
    this.body.append(el);
    this.select(group);
    return this.addPane(group);
  }

  split() {
    return this.group ? this.addPane(this.group) : this.addGroup();
  }

  async addPane(group) {
    const pane = new TerminalPane(this.sessionId, this.page, this.dark);
    group.panes.push(pane);
    group.el.append(pane.el);
    this.pane = pane;
    this.renderTabs();
    try {
      await pane.open(
        () => this.close(pane),
        () => {
          this.pane = pane;
        },
        (e) => this.key(e),
      );
    } catch (e) {
      this.page.notices.showToast(e);
      this.close(pane);
      throw e;
    }
    if (pane.closed) return;
    group.panes.forEach((p) => p.fit());
    pane.focus();
  }

  close(pane) {
    const group = this.groups.find((g) => g.panes.includes(pane));
    if (!group) return;
    const index = group.panes.indexOf(pane);
    group.panes.splice(index, 1);
    pane.dispose();
    if (group.panes.length > 0) {
      if (this.pane === pane) {
        this.pane = group.panes[indexAfterClose(index, group.panes.length)];
        this.pane.focus();
      }
    } else {
      const at = this.groups.indexOf(group);
      this.groups.splice(at, 1);
      group.el.remove();
      if (this.groups.length === 0) {
        this.group = null;
        this.pane = null;
        this.ready = null;
        this.renderTabs();
        this.hide();
        return;
      }
      if (this.group === group) {
        this.select(this.groups[indexAfterClose(at, this.groups.length)]);
        return;
      }
    }
    group.panes.forEach((p) => p.fit());
    this.renderTabs();
  }

  select(group) {
    this.group = group;
    for (const g of this.groups) g.el.hidden = g !== group;
    this.renderTabs();
    this.pane = group.panes.at(-1) ?? null;
    group.panes.forEach((p) => p.fit());
    this.pane?.focus();
  }

  renderTabs() {
    const buttons = this.groups.map((group, i) => {
      const button = document.createElement('button');
      button.className = group === this.group ? 'term-tab active' : 'term-tab';
      button.dataset.g = String(i);
      const { text, count } = tabText(group.n, group.panes.length);
      button.textContent = text;
      if (count) {
        const span = document.createElement('span');
        span.className = 'muted';
        span.textContent = count;
        button.append(' ', span);
      }
      return button;
    });
    this.tabsEl.replaceChildren(...buttons);
  }

  /** The emulator's key filter: false for the drawer's own shortcuts. */
  key(event) {
    const action = shortcutAction(event, this.page.isMac);
    if (!action) return true;
    if (action === 'split') this.split().catch(ignore);
    else if (action === 'new') this.addGroup().catch(ignore);
    else if (this.pane) this.close(this.pane);
    event.preventDefault();
    return false;
  }

  /** Types text into the active pane, opening the drawer first; a trailing "\n" is Enter. */
  async run(text) {
    await this.show();
    await this.pane.write(text);
  }

  dragDivider(event) {
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = this.drawer.offsetHeight;
    const parentHeight = this.drawer.parentElement?.clientHeight ?? 0;
    const move = (e) => {
      this.drawer.style.height = `${dividerHeight(startHeight, startY, e.clientY, parentHeight)}px`;
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      storeTermHeight(this.page.storage, this.drawer.getBoundingClientRect().height);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  }

  /** Closes every shell of the drawer. */
  dispose() {
    this.scheme?.removeEventListener?.('change', this.onScheme);
    for (const group of this.groups) for (const pane of [...group.panes]) pane.dispose();
    this.groups = [];
    this.group = null;
    this.pane = null;
    this.ready = null;
  }
}
