// Loader hooks for page tests in node: a style sheet import becomes an empty module, and the
// terminal drawer (xterm needs a real web view) is the double beside this file.
import { doubles } from './doubles.mjs';

const byTail = Object.entries(doubles).map(([name, file]) => [`/src/${name}.js`, new URL(file, import.meta.url).href]);

export async function resolve(specifier, context, nextResolve) {
  const resolved = await nextResolve(specifier, context);
  for (const [tail, url] of byTail) {
    if (resolved.url.endsWith(tail)) return { url, shortCircuit: true };
  }
  return resolved;
}

export async function load(url, context, nextLoad) {
  if (url.endsWith('.css')) return { format: 'module', source: '', shortCircuit: true };
  return nextLoad(url, context);
}
