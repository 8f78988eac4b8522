// Loader hooks for tests of page modules: a style sheet import becomes an empty module, and
// the bridge to the desktop shell and the terminal drawer (xterm needs a real web view) are
// replaced by the recording doubles beside this file.
const doubles = {
  '/src/bridge.js': new URL('./fake-bridge.mjs', import.meta.url).href,
  '/src/terminal.js': new URL('./fake-terminal.mjs', import.meta.url).href,
};

export async function resolve(specifier, context, nextResolve) {
  const resolved = await nextResolve(specifier, context);
  for (const [tail, url] of Object.entries(doubles)) {
    if (resolved.url.endsWith(tail)) return { url, shortCircuit: true };
  }
  return resolved;
}

export async function load(url, context, nextLoad) {
  if (url.endsWith('.css')) return { format: 'module', source: '', shortCircuit: true };
  return nextLoad(url, context);
}
