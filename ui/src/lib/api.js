// The page's only road to the backend: one wrapper per command, invoking it by name
// with a map of named arguments. The bridge's `invoke` is handed in by the composition
// root, so tests can record calls with a fake one.
//
// Each wrapper takes its parameters in the order of its argument keys. Channel
// arguments (`onData`, `onProgress`) are channel objects the caller made just before
// the call; they pass through unchanged.

const commandTable = [
  ['serversList', 'servers_list', []],
  ['serversSave', 'servers_save', ['server', 'password']],
  ['serversDelete', 'servers_delete', ['id']],
  ['serverStatus', 'server_status', ['id']],
  ['sshConnect', 'ssh_connect', ['id']],
  ['sshDisconnect', 'ssh_disconnect', ['sessionId']],
  ['shellOpen', 'shell_open', ['sessionId', 'cols', 'rows', 'onData']],
  ['shellWrite', 'shell_write', ['shellId', 'data']],
  ['shellResize', 'shell_resize', ['shellId', 'cols', 'rows']],
  ['shellClose', 'shell_close', ['shellId']],
  ['fsHome', 'fs_home', ['sessionId']],
  ['fsList', 'fs_list', ['sessionId', 'path']],
  ['fsDownload', 'fs_download', ['sessionId', 'remote', 'local', 'onProgress']],
  ['fsUpload', 'fs_upload', ['sessionId', 'local', 'remote', 'onProgress']],
  ['fsMkdir', 'fs_mkdir', ['sessionId', 'path']],
  ['fsRename', 'fs_rename', ['sessionId', 'from', 'to']],
  ['fsDelete', 'fs_delete', ['sessionId', 'path', 'recursive']],
  ['fsOpen', 'fs_open', ['sessionId', 'remote']],
  ['fsEdit', 'fs_edit', ['sessionId', 'remote']],
  ['sshExec', 'ssh_exec', ['sessionId', 'cmd']],
  ['fsCopy', 'fs_copy', ['srcSession', 'srcPaths', 'dstSession', 'dstDir', 'onProgress']],
  ['fsUploadTree', 'fs_upload_tree', ['sessionId', 'locals', 'remoteDir', 'onProgress']],
  ['fsDownloadTree', 'fs_download_tree', ['sessionId', 'remotes', 'localDir', 'onProgress']],
  ['localIsDir', 'local_is_dir', ['paths']],
];

const utf8 = new TextEncoder();

// `shell_write` carries the bytes of the UTF-8 text as a list of numbers 0-255.
function shellBytes(data) {
  if (typeof data === 'string') return Array.from(utf8.encode(data));
  return Array.from(data);
}

/** The wrappers over `invoke(command, args)`; absent (undefined or null) values leave their key out. */
export function createApi(invoke) {
  const api = {};
  for (const [wrapper, command, keys] of commandTable) {
    api[wrapper] = (...values) => {
      const args = {};
      keys.forEach((key, i) => {
        let value = values[i];
        if (value === undefined || value === null) return;
        if (command === 'shell_write' && key === 'data') value = shellBytes(value);
        args[key] = value;
      });
      return invoke(command, args);
    };
  }
  return Object.freeze(api);
}

