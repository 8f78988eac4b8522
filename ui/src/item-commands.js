// The file view's commands on items where they are: duplicate, archive, unpack and
// permissions as composed shell command lines run on the view's session; editing with
// upload on save; renaming and creating in place with the inline name editor; deleting
// after the inline confirmation; copying paths. Methods of `BrowserView`; the command
// lines and name rules are the pure ones of lib/commands.js.

import {
  chmodLine,
  compressLine,
  deleteQuestion,
  duplicateLine,
  extractLine,
  isOctalMode,
  judgeEditedName,
  nameSelectionEnd,
  newItemRefusal,
  renameRefusal,
  touchLine,
} from './lib/commands.js';
import { placeholderRow, rowHeight } from './lib/browse.js';
import { joinPath, permsToOctal } from './lib/helpers.js';
import { noticeText } from './lib/markup.js';
import { announceChange } from './browser-actions.js';
import { openModal, showToast } from './notices.js';
import { editedPaths } from './page_events.js';


const chmodForm =
  '<h2>İzinler</h2><form class="form">' +
  '<label>Mod (sekizlik)<input name="mode" required pattern="[0-7]{3,4}" inputmode="numeric" ' +
  'spellcheck="false" autocomplete="off"></label>' +
  '<label class="check"><input type="checkbox" name="rec">Alt klasörlere de uygula</label>' +
  '<div class="modal-actions"><button type="button" class="btn" data-cancel>İptal</button>' +
  '<button type="submit" class="btn primary">Uygula</button></div></form>';

export const itemMethods = {
  /** The names of the listed rows (the new-item row is no name). */
  rowNames() {
    return this.rows.filter((row) => !row.fake).map((row) => row.name);
  },

  /** Runs a command line on the session; the folder is announced whatever the outcome. */
  async exec(line, folder = this.cwd) {
    let ok = false;
    try {
      await this.api.sshExec(this.sessionId, line);
      ok = true;
    } catch (error) {
      showToast(error);
    }
    await announceChange(this.server.id, folder);
    return ok;
  },

  async duplicate() {
    const line = duplicateLine(this.cwd, this.selected().map((row) => row.e), this.rowNames());
    return line ? this.exec(line) : false;
  },

  async compress() {
    const line = compressLine(this.cwd, this.selected().map((row) => row.e), this.rowNames());
    return line ? this.exec(line) : false;
  },

  extract(row) {
    return this.exec(extractLine(this.cwd, row.e));
  },

  chmod() {
    const rows = this.selected();
    if (!rows.length) return;
    const modal = openModal(chmodForm);
    const form = modal.el.querySelector('form');
    const field = form.elements.mode;
    form.querySelector('.check').hidden = !rows.some((row) => row.e.kind === 'dir');
    form.querySelector('[data-cancel]').addEventListener('click', () => modal.close());
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const mode = field.value;
      // The pattern guards the form; the digits go bare into the command, so check again here.
      if (!isOctalMode(mode)) return;
      const recursive = form.elements.rec.checked;
      modal.close();
      this.exec(chmodLine(mode, rows.map((row) => this.remote(row)), recursive));
    });
    field.value = permsToOctal(rows[0].e.perms);
    field.focus();
    field.select();
  },

  async edit(row) {
    const remote = this.remote(row);
    try {
      await this.api.fsEdit(this.sessionId, remote);
    } catch (error) {
      showToast(error);
      return;
    }
    editedPaths.add(remote);
    showToast(`${row.name} açıldı. Kaydettiğinizde sunucuya yüklenir.`);
  },

  inlineEdit(index, text, commit, cancel, acceptUnchanged = false) {
    this.reveal(index);
    this.render(true);
    const input = document.createElement('input');
    input.className = 'inline-edit';
    input.spellcheck = false;
    input.setAttribute('autocapitalize', 'off');
    input.setAttribute('autocomplete', 'off');
    input.value = text;
    input.style.top = `${index * rowHeight}px`;
    this.spacer.append(input);
    input.focus();
    input.setSelectionRange(0, nameSelectionEnd(text));

    let finished = false;
    const finish = (withCommit) => {
      if (finished) return;
      finished = true;
      const typed = input.value;
      input.remove();
      this.body.focus();
      const verdict = judgeEditedName(typed, text, withCommit, acceptUnchanged);
      if (verdict.notice) showToast(verdict.notice);
      if (verdict.commit !== undefined) commit(verdict.commit);
      else cancel?.();
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      }
    });
    input.addEventListener('blur', () => finish(true));
    for (const type of ['mousedown', 'dblclick', 'contextmenu']) input.addEventListener(type, (e) => e.stopPropagation());
  },

  rename() {
    const [row] = this.selected();
    if (!row) return;
    this.inlineEdit(this.rows.indexOf(row), row.name, async (name) => {
      // In shell mode the rename is `mv -f`, which would overwrite a listed item or move into it.
      const refusal = renameRefusal(name, this.rowNames().filter((other) => other !== row.name));
      if (refusal) {
        showToast(refusal);
        return;
      }
      try {
        await this.api.fsRename(this.sessionId, this.remote(row), joinPath(this.cwd, name));
      } catch (error) {
        showToast(error);
        return;
      }
      this.sel = new Set([name]);
      this.cursor = -1;
      await this.refresh();
      const index = this.rows.findIndex((r) => r.name === name);
      this.cursor = index;
      this.anchor = index;
      this.paint();
    });
  },

  newFolder(file = false) {
    if (this.rows.some((row) => row.fake)) return;
    const placeholder = placeholderRow(file ? 'file' : 'dir');
    this.rows.unshift(placeholder);
    if (this.cursor >= 0) this.cursor += 1;
    if (this.anchor >= 0) this.anchor += 1;
    this.body.scrollTop = 0;
    const removePlaceholder = () => {
      const index = this.rows.indexOf(placeholder);
      if (index < 0) return;
      this.rows.splice(index, 1);
      if (this.cursor > index) this.cursor -= 1;
      if (this.anchor > index) this.anchor -= 1;
      this.render(true);
    };
    const commit = async (name) => {
      const refusal = newItemRefusal(name, this.rowNames());
      if (refusal) {
        showToast(refusal);
        removePlaceholder();
        return;
      }
      const path = joinPath(this.cwd, name);
      try {
        if (file) await this.api.sshExec(this.sessionId, touchLine(path));
        else await this.api.fsMkdir(this.sessionId, path);
      } catch (error) {
        showToast(error);
        removePlaceholder();
        return;
      }
      // The new item alone: a cursor left on another row would join the selection on reload.
      this.sel = new Set([name]);
      this.cursor = -1;
      this.anchor = -1;
      await this.refresh();
    };
    this.inlineEdit(0, file ? 'yeni.txt' : 'Yeni klasör', commit, removePlaceholder, true);
  },

  askDelete() {
    const rows = this.selected();
    if (!rows.length) return;
    const bar = this.confirmBar;
    bar.querySelector('span').textContent = deleteQuestion(rows.map((row) => row.name));
    const close = () => {
      bar.hidden = true;
      this.body.focus();
    };
    // The rows named in the question are the ones deleted, whatever is selected meanwhile.
    bar.onclick = async (e) => {
      const answer = e.target.closest('[data-confirm]')?.dataset.confirm;
      if (!answer) return;
      close();
      if (answer === 'yes') await this.deleteRows(rows);
    };
    bar.onkeydown = (e) => {
      if (e.key === 'Escape') close();
    };
    bar.hidden = false;
    bar.querySelector('[data-confirm="yes"]').focus();
  },

  async deleteRows(rows) {
    for (const row of rows) {
      try {
        await this.api.fsDelete(this.sessionId, this.remote(row), row.e.kind === 'dir');
      } catch (error) {
        showToast(`${row.name}: ${noticeText(error)}`);
      }
    }
    this.sel = new Set();
    await this.refresh();
  },

  async copyPath(text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      showToast(error);
    }
  },
};
