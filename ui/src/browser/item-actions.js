// The file view's actions that move items: the clipboard shared by all windows, paste and
// drop (rename, one mv -f, or a copy, then deleting the sources of a move between servers),
// uploads and downloads, the drag-out to the operating system, and the `fs-changed`
// announcements that make every window reload the folders concerned. The decisions are the
// pure ones of lib/actions.js.

import {
  copyNotice,
  dragNeedsNotice,
  dropMoves,
  dropTargetName,
  existingNames,
  fetchPlan,
  overwriteQuestion,
  planReceive,
  readClip,
  receiveStep,
  srcOf,
  uploadPlan,
  writeClip,
} from '../lib/actions.js';
import { baseName, joinPath } from '../lib/helpers.js';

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

export class ItemActions {
  /**
   * The view's session, server, element and drawer, navigation, list and selection, and what
   * the page's services give these actions: the backend, the bridge (events, dialogs, local
   * paths, drag-out), the notices, the storage the clipboard lives in, the platform and the
   * transfers panel.
   */
  constructor({ sessionId, server, el, drawerEl, nav, list, selection }, { api, bridge, notices, storage, isMac, transfers }) {
    Object.assign(this, { sessionId, server, el, drawerEl, nav, list, selection });
    Object.assign(this, { api, bridge, notices, storage, isMac, transfers });
  }

  get cwd() {
    return this.nav.cwd;
  }

  toast(message) {
    return this.notices.showToast(message);
  }

  /** The clipboard of copied or cut items, shared by every window through local storage. */
  readClip() {
    return readClip(this.storage);
  }

  writeClip(value) {
    writeClip(this.storage, value);
  }

  /** Tells every window, this one included, that a remote folder changed. */
  async announce(serverId, dir) {
    try {
      await this.bridge.emit('fs-changed', { serverId, dir });
    } catch {
      // A window that misses the news reloads on its next visit to the folder.
    }
  }

  srcOf(rows) {
    const { sessionId, server } = this;
    return srcOf(sessionId, server.id, this.cwd, rows.map((row) => row.e));
  }

  copy(cut) {
    const rows = this.selection.selected();
    if (!rows.length) return;
    this.writeClip({ ...this.srcOf(rows), cut });
    this.toast(copyNotice(rows.length, cut, this.isMac));
  }

  paste(target = this.cwd) {
    const clip = this.readClip();
    if (!clip) return Promise.resolve();
    // A cut is pasted once; a copy stays for further pastes.
    if (clip.cut) this.writeClip(null);
    return this.receive(clip, target, !!clip.cut);
  }

  async receive(source, target, move) {
    const { sessionId, server } = this;
    const plan = planReceive(source, target, server.id);
    if (plan.skip) return;
    if (plan.notice) {
      this.toast(plan.notice);
      return;
    }
    const existing = await this.confirmOverwrite(target, plan.names);
    if (!existing) return;
    const step = receiveStep(plan, target, move, existing);
    let ok = false;
    if (step.exec) {
      try {
        await this.api.sshExec(sessionId, step.exec);
        ok = true;
      } catch (error) {
        this.toast(error);
      }
    } else if (step.renames) {
      const results = await Promise.allSettled(step.renames.map((r) => this.api.fsRename(sessionId, r.from, r.to)));
      const failure = results.find((r) => r.status === 'rejected');
      if (failure) this.toast(failure.reason);
      ok = !failure;
    } else {
      // A copy within one server runs as one command there and reports no bytes, so no speed.
      ok = await this.transfers.runTransfer(
        plan.label,
        'copy',
        (channel) => this.api.fsCopy(source.sessionId, step.copy.srcPaths, sessionId, target, channel),
        { speed: !plan.sameServer },
      );
      if (ok) {
        for (const path of step.deleteAfter) {
          try {
            await this.api.fsDelete(source.sessionId, path, true);
          } catch (error) {
            this.toast(error);
          }
        }
      }
    }
    await this.announce(server.id, target);
    if (move && ok) await this.announce(source.serverId, source.dir);
  }

  /** The names that exist in folder and may be overwritten, or null to abandon. */
  async confirmOverwrite(folder, names) {
    let listing;
    try {
      listing = await this.api.fsList(this.sessionId, folder);
    } catch (error) {
      this.toast(error);
      return null;
    }
    const existing = existingNames(listing.entries, names);
    if (existing.length && !(await this.notices.confirmDialog(overwriteQuestion(existing), 'Üzerine yaz'))) {
      return null;
    }
    return existing;
  }

  async upload(paths, target = this.cwd) {
    if (!paths?.length) return;
    const { sessionId, server } = this;
    const existing = await this.confirmOverwrite(target, paths.map(baseName));
    if (!existing) return;
    let kinds;
    try {
      kinds = await this.api.localIsDir(paths);
    } catch (error) {
      this.toast(error);
      kinds = paths.map(() => false);
    }
    const plan = uploadPlan(paths, kinds, target);
    await Promise.all([
      ...plan.files.map((f) =>
        this.transfers.runTransfer(f.label, 'up', (channel) => this.api.fsUpload(sessionId, f.local, f.remote, channel)),
      ),
      ...plan.trees.map((t) =>
        this.transfers.runTransfer(t.label, 'up', (channel) => this.api.fsUploadTree(sessionId, t.locals, target, channel)),
      ),
    ]);
    await this.announce(server.id, target);
  }

  async pickUpload(folders = false) {
    let choice;
    try {
      choice = await this.bridge.openFileDialog({
        title: folders ? 'Klasör yükle' : 'Yükle',
        multiple: true,
        directory: folders,
      });
    } catch (error) {
      this.toast(error);
      return;
    }
    const paths = pathsOf(choice);
    if (paths.length) await this.upload(paths, this.cwd);
  }

  async download(rows = this.selection.selected()) {
    if (!rows.length) return;
    const { bridge } = this;
    if (rows.length === 1 && rows[0].e.kind !== 'dir') {
      const [row] = rows;
      let local;
      try {
        local = await bridge.saveFileDialog({ title: 'İndir', defaultPath: row.name });
      } catch (error) {
        this.toast(error);
        return;
      }
      if (!local) return;
      const remote = this.nav.remote(row);
      await this.transfers.runTransfer(row.name, 'down', (channel) => this.api.fsDownload(this.sessionId, remote, local, channel));
      return;
    }
    let choice;
    try {
      choice = await bridge.openFileDialog({ title: 'İndirme klasörü seç', directory: true, multiple: false });
    } catch (error) {
      this.toast(error);
      return;
    }
    const [folder] = pathsOf(choice);
    if (folder) await this.fetchTo(rows, folder);
  }

  /** Downloads files into fileFolder and all folders as one tree into treeFolder; the outcomes in that order. */
  fetchTo(rows, fileFolder, treeFolder = fileFolder) {
    const { sessionId, transfers } = this;
    const { joinLocalPath } = this.bridge;
    const plan = fetchPlan(this.cwd, rows.map((row) => row.e));
    const outcomes = plan.files.map((f) =>
      transfers.runTransfer(f.label, 'down', async (channel) =>
        this.api.fsDownload(sessionId, f.remote, await joinLocalPath(fileFolder, f.name), channel),
      ),
    );
    if (plan.tree) {
      const { label, remotes } = plan.tree;
      outcomes.push(
        transfers.runTransfer(label, 'down', (channel) => this.api.fsDownloadTree(sessionId, remotes, treeFolder, channel)),
      );
    }
    return Promise.all(outcomes);
  }

  async nativeDrag(rows) {
    const { bridge } = this;
    let released = false;
    const onRelease = () => {
      released = true;
    };
    window.addEventListener('mouseup', onRelease, { once: true });
    const closeNotice = dragNeedsNotice(rows.map((row) => row.e)) ? this.toast('Önce indiriliyor…') : null;
    let locals;
    let outcomes;
    try {
      const temp = await bridge.tempDir();
      const dragFolder = await bridge.joinLocalPath(temp, `brackmoor-drag-${Date.now()}`);
      locals = await Promise.all(rows.map((row) => bridge.joinLocalPath(row.e.kind === 'dir' ? dragFolder : temp, row.name)));
      outcomes = await this.fetchTo(rows, temp, dragFolder);
    } catch (error) {
      this.toast(error);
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
      await bridge.startNativeDrag(locals, dragIcon());
    } catch (error) {
      this.toast(error);
    }
  }

  // ---- drop targets -------------------------------------------------------------------

  dragOver(x, y, source) {
    const { list } = this;
    const el = document.elementFromPoint(x, y);
    if (!el || !this.el.contains(el) || this.drawerEl.contains(el)) {
      this.dragLeave();
      return;
    }
    const row = list.rows[list.rowIndexAt(el)];
    list.markDrop(dropTargetName(row, source, this.sessionId, this.cwd));
  }

  dragLeave() {
    this.list.markDrop(null);
  }

  dropFolder(x, y, source) {
    this.dragOver(x, y, source);
    const target = this.list.dropDir;
    this.dragLeave();
    if (target === null) return null;
    return target ? joinPath(this.cwd, target) : this.cwd;
  }

  async drop(paths, x, y) {
    const folder = this.dropFolder(x, y);
    if (folder !== null) await this.upload(paths, folder);
  }

  async dropRemote(message) {
    const folder = this.dropFolder(message.x, message.y, message.src);
    if (folder !== null) await this.receive(message.src, folder, dropMoves(message.src, this.sessionId, message.copy));
  }
}
