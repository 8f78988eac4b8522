// The file view's commands on items where they are: duplicate, archive, unpack and
// permissions as composed shell command lines run on the view's session; editing with
// upload on save; renaming and creating in place with the inline name editor; deleting
// after the inline confirmation; copying paths. The command lines and name rules are the
// pure ones of lib/commands.js.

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
} from '../lib/commands.js';
import { joinPath, permsToOctal } from '../lib/helpers.js';
import { noticeText } from '../lib/markup.js';
import { markName, visibleName } from '../lib/names.js';
import { placeholderRow, rowHeight } from '../lib/rows.js';
import { editedPaths } from '../page_events.js';

const chmodForm =
  '<h2>İzinler</h2><form class="form">' +
  '<label>Mod (sekizlik)<input name="mode" required pattern="[0-7]{3,4}" inputmode="numeric" ' +
  'spellcheck="false" autocomplete="off"></label>' +
  '<label class="check"><input type="checkbox" name="rec">Alt klasörlere de uygula</label>' +
  '<div class="modal-actions"><button type="button" class="btn" data-cancel>İptal</button>' +
  '<button type="submit" class="btn primary">Uygula</button></div></form>';

export class ItemCommands {
  /**
   * The view's session, server, navigation, list, selection, confirmation bar and item actions
   * (for their folder announcements), and the backend and notices of the page's services.
   */
  constructor({ sessionId, server, nav, list, selection, confirmBar, actions }, { api, notices }) {
    Object.assign(this, { sessionId, server, nav, list, selection, confirmBar, actions });
    Object.assign(this, { api, notices });
  }

  get cwd() {
    return this.nav.cwd;
  }

  toast(message) {
    return this.notices.showToast(message);
  }

  entries() {
    return this.selection.selected().map((row) => row.e);
  }

  /** Runs a command line on the session; the folder is announced whatever the outcome. */
  async exec(line, folder = this.cwd) {
    let ok = false;
    try {
      await this.api.sshExec(this.sessionId, line);
      ok = true;
    } catch (error) {
      this.toast(error);
    }
    await this.actions.announce(this.server.id, folder);
    return ok;
  }

  async duplicate() {
    const line = duplicateLine(this.cwd, this.entries(), this.list.names());
    return line ? this.exec(line) : false;
  }

  async compress() {
    const line = compressLine(this.cwd, this.entries(), this.list.names());
    return line ? this.exec(line) : false;
  }

  extract(row) {
    return this.exec(extractLine(this.cwd, row.e));
  }

  chmod() {
    const rows = this.selection.selected();
    if (!rows.length) return;
    const modal = this.notices.openModal(chmodForm);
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
      this.exec(chmodLine(mode, rows.map((row) => this.nav.remote(row)), recursive));
    });
    field.value = permsToOctal(rows[0].e.perms);
    field.focus();
    field.select();
  }

  async edit(row) {
    const remote = this.nav.remote(row);
    try {
      await this.api.fsEdit(this.sessionId, remote);
    } catch (error) {
      this.toast(error);
      return;
    }
    editedPaths.add(remote);
    this.toast(`${markName(row.name)} açıldı. Kaydettiğinizde sunucuya yüklenir.`);
  }

  /**
   * The inline name editor over row `index`; commit gets the judged name, cancel runs otherwise.
   * The editor starts from the name as the list shows it (escapes for disguising characters); left
   * as it was shown, it stands for the name itself.
   */
  inlineEdit(index, text, commit, cancel, acceptUnchanged = false) {
    const { list } = this;
    const shown = visibleName(text);
    list.reveal(index);
    list.markEditing(index);
    list.render(true);
    const input = document.createElement('input');
    input.className = 'inline-edit';
    input.spellcheck = false;
    input.setAttribute('autocapitalize', 'off');
    input.setAttribute('autocomplete', 'off');
    input.value = shown;
    input.style.top = `${index * rowHeight}px`;
    list.spacer.append(input);
    input.focus();
    input.setSelectionRange(0, nameSelectionEnd(shown));

    let finished = false;
    const finish = (withCommit) => {
      if (finished) return;
      finished = true;
      const typed = input.value === shown ? text : input.value;
      input.remove();
      list.markEditing(-1);
      list.body.focus();
      const verdict = judgeEditedName(typed, text, withCommit, acceptUnchanged);
      if (verdict.notice) this.toast(verdict.notice);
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
  }

  rename() {
    const { list, nav, selection } = this;
    const [row] = selection.selected();
    if (!row) return;
    this.inlineEdit(list.rows.indexOf(row), row.name, async (name) => {
      // In shell mode the rename is `mv -f`, which would overwrite a listed item or move into it.
      const refusal = renameRefusal(name, list.names().filter((other) => other !== row.name));
      if (refusal) {
        this.toast(refusal);
        return;
      }
      try {
        await this.api.fsRename(this.sessionId, nav.remote(row), joinPath(this.cwd, name));
      } catch (error) {
        this.toast(error);
        return;
      }
      selection.set([name]);
      await nav.refresh();
      selection.set([name], list.rows.findIndex((r) => r.name === name));
      list.paint();
    });
  }

  newFolder(file = false) {
    const { list, nav, selection } = this;
    if (list.rows.some((row) => row.fake)) return;
    const placeholder = placeholderRow(file ? 'file' : 'dir');
    list.insertTop(placeholder);
    list.body.scrollTop = 0;
    const removePlaceholder = () => {
      if (list.remove(placeholder)) list.render(true);
    };
    const commit = async (name) => {
      const refusal = newItemRefusal(name, list.names());
      if (refusal) {
        this.toast(refusal);
        removePlaceholder();
        return;
      }
      const path = joinPath(this.cwd, name);
      try {
        if (file) await this.api.sshExec(this.sessionId, touchLine(path));
        else await this.api.fsMkdir(this.sessionId, path);
      } catch (error) {
        this.toast(error);
        removePlaceholder();
        return;
      }
      // The new item alone: a cursor left on another row would join the selection on reload.
      selection.set([name]);
      await nav.refresh();
    };
    this.inlineEdit(0, file ? 'yeni.txt' : 'Yeni klasör', commit, removePlaceholder, true);
  }

  askDelete() {
    const rows = this.selection.selected();
    if (!rows.length) return;
    const bar = this.confirmBar;
    this.notices.setMarkedText(bar.querySelector('span'), deleteQuestion(rows.map((row) => row.name)));
    const close = () => {
      bar.hidden = true;
      this.list.body.focus();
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
  }

  async deleteRows(rows) {
    for (const row of rows) {
      try {
        await this.api.fsDelete(this.sessionId, this.nav.remote(row), row.e.kind === 'dir');
      } catch (error) {
        this.toast(`${markName(row.name)}: ${noticeText(error)}`);
      }
    }
    this.selection.clearNames();
    await this.nav.refresh();
  }

  async copyPath(text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      this.toast(error);
    }
  }
}
