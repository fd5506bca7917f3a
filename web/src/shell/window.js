// The page's own window in the desktop host.

import { currentWindowLabel, invoke } from './core.js';

export class ShellWindow {
  constructor(label) {
    this.label = label;
  }

  /** Asks the host to show this window. */
  show() {
    return invoke('plugin:window|show', { label: this.label });
  }
}

/** The window the page runs in. */
export function getCurrentWindow() {
  return new ShellWindow(currentWindowLabel());
}
