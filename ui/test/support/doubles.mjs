// The page modules that node tests replace, by name under src/, with the double beside this file:
// the terminal drawer, as xterm needs a real web view (in one it runs for real). The bridge and
// the notices need no replacing: no page part imports them, each receives them from the
// composition root, and the tests hand it the fake bridge instead (services.mjs).
export const doubles = { terminal: './fake-terminal.mjs' };
