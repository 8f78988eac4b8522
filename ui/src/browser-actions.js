// The file view's actions that move items: the clipboard shared by all windows, paste and
// drop (rename, one mv -f, or a copy, then deleting the sources of a move between servers),
// uploads and downloads, the drag-out to the operating system, and the `fs-changed`
// announcements that make every window reload the folders concerned. Methods of
// `BrowserView`; the decisions are the pure ones of lib/actions.js.

import {
  copyNotice,
  dragNeedsNotice,
  dropMoves,
  dropTargetName,
  existingNames,
  fetchPlan,
  overwriteQuestion,
  planReceive,
  readClip as readClipFrom,
  receiveStep,
  srcOf,
  uploadPlan,
  writeClip as writeClipTo,
} from './lib/actions.js';
import { baseName, joinPath } from './lib/helpers.js';
import { isMac, storage } from './browser-env.js';
import { emit, joinLocalPath, openFileDialog, saveFileDialog, startNativeDrag, tempDir } from './bridge.js';
import { confirmDialog, showToast } from './notices.js';
import { runTransfer } from './transfers.js';

/** The clipboard of copied or cut items, shared by every window through local storage. */
export const readClip = () => readClipFrom(storage);
export const writeClip = (value) => writeClipTo(storage, value);

/** Tells every window, this one included, that a remote folder changed. */
export async function announceChange(serverId, dir) {
  try {
    await emit('fs-changed', { serverId, dir });
  } catch {
    // A window that misses the news reloads on its next visit to the folder.
  }
}

let dragImage = null;

/** The 48 × 48 page outline shown under the pointer while files are dragged out. */
export function dragIcon() {
  if (dragImage !== null) return dragImage;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const g = canvas.getContext('2d');
    g.beginPath();
    g.moveTo(10, 4);
    g.lineTo(30, 4);
    g.lineTo(40, 14);
    g.lineTo(40, 44);
    g.lineTo(10, 44);
    g.closePath();
    g.fillStyle = '#fff';
    g.fill();
    g.strokeStyle = '#8a8a8a';
    g.lineWidth = 2;
    g.stroke();
    dragImage = canvas.toDataURL('image/png');
  } catch {
    return '';
  }
  return dragImage;
}

const pathsOf = (choice) => (choice === null || choice === undefined ? [] : Array.isArray(choice) ? choice : [choice]);

export const actionMethods = {
  srcOf(rows) {
    return srcOf(this.sessionId, this.server.id, this.cwd, rows.map((row) => row.e));
  },

  copy(cut) {
    const rows = this.selected();
    if (!rows.length) return;
    writeClip({ ...this.srcOf(rows), cut });
    showToast(copyNotice(rows.length, cut, isMac));
  },

  paste(target = this.cwd) {
    const clip = readClip();
    if (!clip) return Promise.resolve();
    // A cut is pasted once; a copy stays for further pastes.
    if (clip.cut) writeClip(null);
    return this.receive(clip, target, !!clip.cut);
  },

  async receive(source, target, move) {
    const plan = planReceive(source, target, this.server.id);
    if (plan.skip) return;
    if (plan.notice) {
      showToast(plan.notice);
      return;
    }
    const existing = await this.confirmOverwrite(target, plan.names);
    if (!existing) return;
    const step = receiveStep(plan, target, move, existing);
    let ok = false;
    if (step.exec) {
      try {
        await this.api.sshExec(this.sessionId, step.exec);
        ok = true;
      } catch (error) {
        showToast(error);
      }
    } else if (step.renames) {
      const results = await Promise.allSettled(step.renames.map((r) => this.api.fsRename(this.sessionId, r.from, r.to)));
      const failure = results.find((r) => r.status === 'rejected');
      if (failure) showToast(failure.reason);
      ok = !failure;
    } else {
      ok = await runTransfer(plan.label, 'copy', (channel) =>
        this.api.fsCopy(source.sessionId, step.copy.srcPaths, this.sessionId, target, channel),
      );
      if (ok) {
        for (const path of step.deleteAfter) {
          try {
            await this.api.fsDelete(source.sessionId, path, true);
          } catch (error) {
            showToast(error);
          }
        }
      }
    }
    await announceChange(this.server.id, target);
    if (move && ok) await announceChange(source.serverId, source.dir);
  },

  /** The names that exist in folder and may be overwritten, or null to abandon. */
  async confirmOverwrite(folder, names) {
    let listing;
    try {
      listing = await this.api.fsList(this.sessionId, folder);
    } catch (error) {
      showToast(error);
      return null;
    }
    const existing = existingNames(listing.entries, names);
    if (existing.length && !(await confirmDialog(overwriteQuestion(existing), 'Üzerine yaz'))) return null;
    return existing;
  },

  async upload(paths, target = this.cwd) {
    if (!paths?.length) return;
    const existing = await this.confirmOverwrite(target, paths.map(baseName));
    if (!existing) return;
    let kinds;
    try {
      kinds = await this.api.localIsDir(paths);
    } catch (error) {
      showToast(error);
      kinds = paths.map(() => false);
    }
    const plan = uploadPlan(paths, kinds, target);
    await Promise.all([
      ...plan.files.map((f) =>
        runTransfer(f.label, 'up', (channel) => this.api.fsUpload(this.sessionId, f.local, f.remote, channel)),
      ),
      ...plan.trees.map((t) =>
        runTransfer(t.label, 'up', (channel) => this.api.fsUploadTree(this.sessionId, t.locals, target, channel)),
      ),
    ]);
    await announceChange(this.server.id, target);
  },

  async pickUpload(folders = false) {
    let choice;
    try {
      choice = await openFileDialog({ title: folders ? 'Klasör yükle' : 'Yükle', multiple: true, directory: folders });
    } catch (error) {
      showToast(error);
      return;
    }
    const paths = pathsOf(choice);
    if (paths.length) await this.upload(paths, this.cwd);
  },

  async download(rows = this.selected()) {
    if (!rows.length) return;
    if (rows.length === 1 && rows[0].e.kind !== 'dir') {
      const [row] = rows;
      let local;
      try {
        local = await saveFileDialog({ title: 'İndir', defaultPath: row.name });
      } catch (error) {
        showToast(error);
        return;
      }
      if (!local) return;
      await runTransfer(row.name, 'down', (channel) => this.api.fsDownload(this.sessionId, this.remote(row), local, channel));
      return;
    }
    let choice;
    try {
      choice = await openFileDialog({ title: 'İndirme klasörü seç', directory: true, multiple: false });
    } catch (error) {
      showToast(error);
      return;
    }
    const [folder] = pathsOf(choice);
    if (folder) await this.fetchTo(rows, folder);
  },

  /** Downloads files into fileFolder and all folders as one tree into treeFolder; the outcomes in that order. */
  fetchTo(rows, fileFolder, treeFolder = fileFolder) {
    const plan = fetchPlan(this.cwd, rows.map((row) => row.e));
    const transfers = plan.files.map((f) =>
      runTransfer(f.label, 'down', async (channel) =>
        this.api.fsDownload(this.sessionId, f.remote, await joinLocalPath(fileFolder, f.name), channel),
      ),
    );
    if (plan.tree) {
      const { label, remotes } = plan.tree;
      transfers.push(runTransfer(label, 'down', (channel) => this.api.fsDownloadTree(this.sessionId, remotes, treeFolder, channel)));
    }
    return Promise.all(transfers);
  },

  async nativeDrag(rows) {
    let released = false;
    const onRelease = () => {
      released = true;
    };
    window.addEventListener('mouseup', onRelease, { once: true });
    const closeNotice = dragNeedsNotice(rows.map((row) => row.e)) ? showToast('Önce indiriliyor…') : null;
    let locals;
    let outcomes;
    try {
      const temp = await tempDir();
      const dragFolder = await joinLocalPath(temp, `brackmoor-drag-${Date.now()}`);
      locals = await Promise.all(rows.map((row) => joinLocalPath(row.e.kind === 'dir' ? dragFolder : temp, row.name)));
      outcomes = await this.fetchTo(rows, temp, dragFolder);
    } catch (error) {
      showToast(error);
      return;
    } finally {
      closeNotice?.();
      window.removeEventListener('mouseup', onRelease);
    }
    if (!outcomes.every(Boolean)) return;
    // Released while the copies were fetched: the drag is over, so offer the save dialog instead.
    if (released) {
      await this.download(rows);
      return;
    }
    try {
      await startNativeDrag(locals, dragIcon());
    } catch (error) {
      showToast(error);
    }
  },

  // ---- drop targets -------------------------------------------------------------------

  dragOver(x, y, source) {
    const el = document.elementFromPoint(x, y);
    if (!el || !this.view.contains(el) || this.drawerEl.contains(el)) {
      this.dragLeave();
      return;
    }
    const row = this.rows[this.rowIndexAt(el)];
    const target = dropTargetName(row, source, this.sessionId, this.cwd);
    if (target === this.dropDir) return;
    this.dropDir = target;
    this.listEl.classList.toggle('drop', target === '');
    this.paint();
  },

  dragLeave() {
    if (this.dropDir === null) return;
    this.dropDir = null;
    this.listEl.classList.remove('drop');
    this.paint();
  },

  dropFolder(x, y, source) {
    this.dragOver(x, y, source);
    const target = this.dropDir;
    this.dragLeave();
    if (target === null) return null;
    return target ? joinPath(this.cwd, target) : this.cwd;
  },

  async drop(paths, x, y) {
    const folder = this.dropFolder(x, y);
    if (folder !== null) await this.upload(paths, folder);
  },

  async dropRemote(message) {
    const folder = this.dropFolder(message.x, message.y, message.src);
    if (folder !== null) await this.receive(message.src, folder, dropMoves(message.src, this.sessionId, message.copy));
  },
};
