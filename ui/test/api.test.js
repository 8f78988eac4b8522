import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createApi } from '../src/lib/api.js';

function recordingApi(answer = () => Promise.resolve('ok')) {
  const calls = [];
  const api = createApi((name, args) => {
    calls.push([name, args]);
    return answer(name, args);
  });
  return { api, calls };
}

test('every wrapper invokes its command with exactly its argument keys, in parameter order', async () => {
  const ch = { id: 'channel' };
  const srv = { name: 'a', host: 'h', port: 22, user: 'u', auth: 'password' };
  const table = [
    ['serversList', [], 'servers_list', {}],
    ['serversSave', [srv, 'pw'], 'servers_save', { server: srv, password: 'pw' }],
    ['serversDelete', ['i'], 'servers_delete', { id: 'i' }],
    ['serverStatus', ['i'], 'server_status', { id: 'i' }],
    ['sshConnect', ['i'], 'ssh_connect', { id: 'i' }],
    ['sshDisconnect', ['s'], 'ssh_disconnect', { sessionId: 's' }],
    ['shellOpen', ['s', 80, 24, ch], 'shell_open', { sessionId: 's', cols: 80, rows: 24, onData: ch }],
    ['shellResize', ['sh', 100, 30], 'shell_resize', { shellId: 'sh', cols: 100, rows: 30 }],
    ['shellClose', ['sh'], 'shell_close', { shellId: 'sh' }],
    ['fsHome', ['s'], 'fs_home', { sessionId: 's' }],
    ['fsList', ['s', '/p'], 'fs_list', { sessionId: 's', path: '/p' }],
    ['fsDownload', ['s', '/r', '/l', ch], 'fs_download', { sessionId: 's', remote: '/r', local: '/l', onProgress: ch }],
    ['fsUpload', ['s', '/l', '/r', ch], 'fs_upload', { sessionId: 's', local: '/l', remote: '/r', onProgress: ch }],
    ['fsMkdir', ['s', '/p'], 'fs_mkdir', { sessionId: 's', path: '/p' }],
    ['fsRename', ['s', '/a', '/b'], 'fs_rename', { sessionId: 's', from: '/a', to: '/b' }],
    ['fsDelete', ['s', '/p', false], 'fs_delete', { sessionId: 's', path: '/p', recursive: false }],
    ['fsOpen', ['s', '/r'], 'fs_open', { sessionId: 's', remote: '/r' }],
    ['fsEdit', ['s', '/r'], 'fs_edit', { sessionId: 's', remote: '/r' }],
    ['sshExec', ['s', 'true'], 'ssh_exec', { sessionId: 's', cmd: 'true' }],
    ['fsCopy', ['a', ['/x'], 'b', '/d', ch], 'fs_copy', { srcSession: 'a', srcPaths: ['/x'], dstSession: 'b', dstDir: '/d', onProgress: ch }],
    ['fsUploadTree', ['s', ['/l'], '/r', ch], 'fs_upload_tree', { sessionId: 's', locals: ['/l'], remoteDir: '/r', onProgress: ch }],
    ['fsDownloadTree', ['s', ['/r'], '/l', ch], 'fs_download_tree', { sessionId: 's', remotes: ['/r'], localDir: '/l', onProgress: ch }],
    ['localIsDir', [['/a', '/b']], 'local_is_dir', { paths: ['/a', '/b'] }],
  ];
  const { api, calls } = recordingApi();
  for (const [wrapper, params, command, args] of table) {
    calls.length = 0;
    assert.equal(await api[wrapper](...params), 'ok', wrapper);
    assert.deepEqual(calls, [[command, args]], wrapper);
    assert.deepEqual(Object.keys(calls[0][1]), Object.keys(args), `${wrapper} key order`);
    if (args.onData || args.onProgress) assert.equal(calls[0][1].onData ?? calls[0][1].onProgress, ch, 'channel passed as is');
  }
  assert.deepEqual(Object.keys(api).sort(), [...table.map((row) => row[0]), 'shellWrite'].sort());
});

test('an absent value leaves its key out (keeps the stored password)', async () => {
  const { api, calls } = recordingApi();
  const srv = { id: 'x', name: 'a' };
  await api.serversSave(srv);
  await api.serversSave(srv, undefined);
  await api.serversSave(srv, null);
  await api.serversSave(srv, ''); // an empty text is a value; the form decides not to send it
  assert.deepEqual(calls.map(([, args]) => args), [{ server: srv }, { server: srv }, { server: srv }, { server: srv, password: '' }]);
});

test('shellWrite sends the UTF-8 bytes of the text as numbers', async () => {
  const { api, calls } = recordingApi();
  await api.shellWrite('sh', 'ls ğ\r');
  await api.shellWrite('sh', new Uint8Array([3]));
  assert.deepEqual(calls, [
    ['shell_write', { shellId: 'sh', data: [108, 115, 32, 196, 159, 13] }],
    ['shell_write', { shellId: 'sh', data: [3] }],
  ]);
});

test('a failing command fails the wrapper with the message text', async () => {
  const { api } = recordingApi(() => Promise.reject('session not found (disconnected?)'));
  await assert.rejects(api.fsList('s', '/'), (err) => err === 'session not found (disconnected?)');
});
