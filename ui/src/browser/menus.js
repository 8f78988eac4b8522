// The file view's context menus (on rows: the selection; on the background: the shown
// folder) and the ready-made commands they type into the view's terminal drawer.

import { controlCharNotice, copyPathText, terminalText } from '../lib/commands.js';
import { archiveKind } from '../lib/helpers.js';
import { itemHints, modHint } from '../lib/platform.js';

export class BrowserMenus {
  /** `view` gives navigation, selection, the actions and commands, the drawer and the page's services. */
  constructor(view) {
    this.view = view;
  }

  /** The entries of the row menu (row given) or of the background menu. */
  menuItems(row) {
    const { view } = this;
    const { nav, actions, commands, page } = view;
    const cwd = nav.cwd;
    const mod = modHint(page.isMac);
    const hints = itemHints(page.isMac);
    const selection = view.selection.selected();
    const single = selection.length === 1 ? selection[0] : null;
    const singleFile = single && single.e.kind !== 'dir' ? single : null;
    const folderTarget = row && row.e.kind === 'dir' ? nav.remote(row) : cwd;
    const noClip = actions.readClip() === null;
    const paths = selection.map((r) => nav.remote(r));
    const type = (kind, list) => () => this.terminal(kind, list);
    const fileOnly = !singleFile;
    const singlePath = singleFile ? [nav.remote(singleFile)] : [];

    const tail = [
      '-',
      {
        label: page.hidden.shown ? 'Gizli dosyaları gizle' : 'Gizli dosyaları göster',
        hint: `⇧${mod}.`,
        action: () => page.hidden.toggle(),
      },
      { label: 'Yeni pencere', hint: `${mod}N`, action: () => page.windows.openWindow(view.server.id, cwd) },
    ];

    if (!row) {
      return [
        { label: 'Yeni klasör', hint: `⇧${mod}N`, action: () => commands.newFolder() },
        { label: 'Yeni dosya', action: () => commands.newFolder(true) },
        { label: 'Yükle…', action: () => actions.pickUpload() },
        { label: 'Klasör yükle…', action: () => actions.pickUpload(true) },
        { label: 'Yapıştır', hint: `${mod}V`, disabled: noClip, action: () => actions.paste() },
        { label: 'Yenile', action: () => nav.refresh() },
        '-',
        { label: 'Yolu kopyala', action: () => commands.copyPath(cwd) },
        { label: 'Terminalde aç (cd)', action: () => this.openInTerminal(cwd) },
        { label: 'Boyut hesapla (du -sh)', action: type('du', [cwd]) },
        ...tail,
      ];
    }

    const intoFolder = single && single.e.kind === 'dir';
    return [
      { label: 'Aç', action: () => nav.openSelected() },
      { label: 'Düzenle (kaydedince yükle)', disabled: fileOnly, action: () => commands.edit(singleFile) },
      { label: 'İndir…', action: () => actions.download(selection) },
      '-',
      { label: 'Kopyala', hint: `${mod}C`, action: () => actions.copy(false) },
      { label: 'Kes', hint: `${mod}X`, action: () => actions.copy(true) },
      {
        label: intoFolder ? 'Klasörün içine yapıştır' : 'Yapıştır',
        hint: `${mod}V`,
        disabled: noClip,
        action: () => actions.paste(intoFolder ? folderTarget : cwd),
      },
      { label: 'Çoğalt', hint: `${mod}D`, action: () => commands.duplicate() },
      { label: 'Yeniden adlandır', hint: hints.rename, disabled: !single, action: () => commands.rename() },
      { label: 'Sil', hint: hints.delete, action: () => commands.askDelete() },
      '-',
      { label: 'Sıkıştır (.tar.gz)', action: () => commands.compress() },
      {
        label: 'Arşivi buraya aç',
        disabled: !singleFile || archiveKind(singleFile.name) === null,
        action: () => commands.extract(singleFile),
      },
      { label: 'İzinler…', action: () => commands.chmod() },
      { label: 'Yolu kopyala', action: () => commands.copyPath(copyPathText(paths)) },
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
  }

  menu(x, y, row) {
    this.view.page.notices.showMenu(x, y, this.menuItems(row));
  }

  /** Types a ready-made command over paths; a path with control characters is never typed. */
  terminal(kind, paths) {
    const text = terminalText(kind, paths);
    if (text === null) {
      this.view.page.notices.showToast(controlCharNotice);
      return Promise.resolve();
    }
    return this.termType(text);
  }

  termType(text) {
    return this.syncTermBtn(this.view.term.run(text));
  }

  openInTerminal(folder) {
    return this.terminal('cd', [folder]);
  }

  /** Keeps the "term" button in step with the drawer, now and once the operation has ended. */
  async syncTermBtn(operation) {
    this.markTermButton();
    try {
      await operation;
    } catch {
      // The drawer reports its own failures and hides itself.
    }
    this.markTermButton();
  }

  markTermButton() {
    this.view.buttons.term.classList.toggle('active', this.view.term.visible);
  }
}
