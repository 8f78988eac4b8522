// The file view's context menus (on rows: the selection; on the background: the shown
// folder) and the ready-made commands they type into the view's terminal drawer.
// Methods of `BrowserView`.

import { archiveKind } from './lib/helpers.js';
import { controlCharNotice, copyPathText, terminalText } from './lib/commands.js';
import { hiddenShown, isMac, modHint, toggleHidden } from './browser-env.js';
import { readClip } from './browser-actions.js';
import { showMenu, showToast } from './notices.js';
import { openWindow } from './windows.js';

const renameHint = isMac ? '↩' : 'F2';
const deleteHint = isMac ? '⌘⌫' : 'Del';

export const menuMethods = {
  /** The entries of the row menu (row given) or of the background menu. */
  menuItems(row) {
    const selection = this.selected();
    const single = selection.length === 1 ? selection[0] : null;
    const singleFile = single && single.e.kind !== 'dir' ? single : null;
    const folderTarget = row && row.e.kind === 'dir' ? this.remote(row) : this.cwd;
    const noClip = readClip() === null;
    const paths = selection.map((r) => this.remote(r));
    const type = (kind, list) => () => this.terminal(kind, list);
    const fileOnly = !singleFile;
    const singlePath = singleFile ? [this.remote(singleFile)] : [];

    const tail = [
      '-',
      {
        label: hiddenShown() ? 'Gizli dosyaları gizle' : 'Gizli dosyaları göster',
        hint: `⇧${modHint}.`,
        action: () => toggleHidden(),
      },
      { label: 'Yeni pencere', hint: `${modHint}N`, action: () => openWindow(this.server.id, this.cwd) },
    ];

    if (!row) {
      return [
        { label: 'Yeni klasör', hint: `⇧${modHint}N`, action: () => this.newFolder() },
        { label: 'Yeni dosya', action: () => this.newFolder(true) },
        { label: 'Yükle…', action: () => this.pickUpload() },
        { label: 'Klasör yükle…', action: () => this.pickUpload(true) },
        { label: 'Yapıştır', hint: `${modHint}V`, disabled: noClip, action: () => this.paste() },
        { label: 'Yenile', action: () => this.refresh() },
        '-',
        { label: 'Yolu kopyala', action: () => this.copyPath(this.cwd) },
        { label: 'Terminalde aç (cd)', action: () => this.openInTerminal(this.cwd) },
        { label: 'Boyut hesapla (du -sh)', action: type('du', [this.cwd]) },
        ...tail,
      ];
    }

    const intoFolder = single && single.e.kind === 'dir';
    return [
      { label: 'Aç', action: () => this.openSelected() },
      { label: 'Düzenle (kaydedince yükle)', disabled: fileOnly, action: () => this.edit(singleFile) },
      { label: 'İndir…', action: () => this.download(selection) },
      '-',
      { label: 'Kopyala', hint: `${modHint}C`, action: () => this.copy(false) },
      { label: 'Kes', hint: `${modHint}X`, action: () => this.copy(true) },
      {
        label: intoFolder ? 'Klasörün içine yapıştır' : 'Yapıştır',
        hint: `${modHint}V`,
        disabled: noClip,
        action: () => this.paste(intoFolder ? folderTarget : this.cwd),
      },
      { label: 'Çoğalt', hint: `${modHint}D`, action: () => this.duplicate() },
      { label: 'Yeniden adlandır', hint: renameHint, disabled: !single, action: () => this.rename() },
      { label: 'Sil', hint: deleteHint, action: () => this.askDelete() },
      '-',
      { label: 'Sıkıştır (.tar.gz)', action: () => this.compress() },
      {
        label: 'Arşivi buraya aç',
        disabled: !singleFile || archiveKind(singleFile.name) === null,
        action: () => this.extract(singleFile),
      },
      { label: 'İzinler…', action: () => this.chmod() },
      { label: 'Yolu kopyala', action: () => this.copyPath(copyPathText(paths)) },
      '-',
      { label: 'Terminalde aç (cd)', action: () => this.openInTerminal(folderTarget) },
      { label: 'Terminalde göster (cat)', disabled: fileOnly, action: type('cat', singlePath) },
      { label: 'Sayfa sayfa oku (less)', disabled: fileOnly, action: type('less', singlePath) },
      { label: 'Canlı izle (tail -f)', disabled: fileOnly, action: type('tail', singlePath) },
      { label: 'Terminalde düzenle (nano/vim)', disabled: fileOnly, action: type('editor', singlePath) },
      { label: 'Bilgi (stat)', action: type('stat', paths) },
      { label: 'Boyut hesapla (du -sh)', action: type('du', paths) },
      { label: 'Yolu terminale yaz', action: type('paths', paths) },
      ...tail,
    ];
  },

  menu(x, y, row) {
    showMenu(x, y, this.menuItems(row));
  },

  /** Types a ready-made command over paths; a path with control characters is never typed. */
  terminal(kind, paths) {
    const text = terminalText(kind, paths);
    if (text === null) {
      showToast(controlCharNotice);
      return Promise.resolve();
    }
    return this.termType(text);
  },

  termType(text) {
    return this.syncTermBtn(this.term.run(text));
  },

  openInTerminal(folder) {
    return this.terminal('cd', [folder]);
  },

  /** Keeps the "term" button in step with the drawer, now and once the operation has ended. */
  async syncTermBtn(operation) {
    this.markTermButton();
    try {
      await operation;
    } catch {
      // The drawer reports its own failures and hides itself.
    }
    this.markTermButton();
  },
};
