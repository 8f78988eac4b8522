// Where and how a further window opens: its label, its address and its position.

/** "w-", the time in milliseconds, "-" and the opening page's counter. */
export const windowLabel = (nowMs, counter) => `w-${nowMs}-${counter}`;

/** index.html, with `server` and `path` as a form query only when a server id is given. */
export function windowAddress(serverId, path) {
  if (!serverId) return 'index.html';
  const query = new URLSearchParams({ server: serverId });
  if (path) query.set('path', path);
  return `index.html?${query}`;
}

/** 40 logical pixels right of and below the opener's outer position (physical pixels / scale). */
export function windowPosition(outer, scale) {
  const ok = outer && Number.isFinite(outer.x) && Number.isFinite(outer.y) && Number.isFinite(scale) && scale > 0;
  const [x, y, s] = ok ? [outer.x, outer.y, scale] : [0, 0, 1];
  return { x: x / s + 40, y: y / s + 40 };
}

/** The start-up query of a page: the server to connect to and the folder to show. */
export function startQuery(search) {
  const query = new URLSearchParams(search);
  return { server: query.get('server'), path: query.get('path') };
}
