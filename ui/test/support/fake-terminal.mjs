// The terminal drawer for tests in node (xterm needs a real web view): shows and hides its
// element and keeps what was typed.
export class TerminalDrawer {
  constructor(sessionId, drawer, divider, page, onToggle = () => {}) {
    this.sessionId = sessionId;
    this.drawer = drawer;
    this.divider = divider;
    this.page = page;
    this.onToggle = onToggle;
    this.typed = '';
  }

  get visible() {
    return !this.drawer.hidden;
  }

  show() {
    this.drawer.hidden = false;
    this.divider.hidden = false;
    this.onToggle();
    return Promise.resolve();
  }

  hide() {
    this.drawer.hidden = true;
    this.divider.hidden = true;
    this.onToggle();
    return Promise.resolve();
  }

  toggle() {
    return this.visible ? this.hide() : this.show();
  }

  async run(text) {
    await this.show();
    this.typed += text;
  }

  dispose() {}
}
