// The page modules that tests replace, by name under src/, with the double beside this file.
// In a real web view only the bridge is replaced; the terminal drawer runs there for real.
export const doubles = { bridge: './fake-bridge.mjs', terminal: './fake-terminal.mjs' };
export const webviewDoubles = { bridge: doubles.bridge };
