// Stand-in for the page's adapter over the desktop shell (the tabs' engineer owns the real
// one): the command wrappers and the shell operations the terminal, transfers and windows use.

import { createApi } from './lib/api.js';
import * as shell from './shell/index.js';

export const api = createApi(shell.invoke);
export const { Channel, emitTo, getAllWindows, getCurrentWindow, createWindow } = shell;
