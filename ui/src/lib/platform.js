// What the page tells apart by platform: macOS takes the Command key where others take Control,
// and its shortcut hints read differently.

/** The platform name tells macOS apart. */
export function isMacPlatform(platform) {
  return String(platform).toLowerCase().includes('mac');
}

/** Whether the shortcut modifier (Command on macOS, Control elsewhere) is held in an event. */
export function modHeld(event, isMac) {
  return isMac ? event.metaKey : event.ctrlKey;
}

/** "⌘" on macOS, "Ctrl+" elsewhere, in front of a shortcut's key. */
export function modHint(isMac) {
  return isMac ? '⌘' : 'Ctrl+';
}

/** The file view's toolbar hints for Back, Forward, Up and New folder. */
export function toolbarHints(isMac) {
  return isMac
    ? { back: '⌘[', fwd: '⌘]', up: '⌘↑', mkdir: '⇧⌘N' }
    : { back: 'Alt+←', fwd: 'Alt+→', up: 'Backspace', mkdir: 'Ctrl+Shift+N' };
}

/** The row menu's hints for Rename and Delete. */
export function itemHints(isMac) {
  return isMac ? { rename: '↩', delete: '⌘⌫' } : { rename: 'F2', delete: 'Del' };
}
