/*
 * Runs the file list window: it loads volumes into the catalogue, rebuilds the rows from the
 * search boxes and restrictions, and passes clicks on to sorting, the context menu and the
 * treemap. Events enter at MFTListDlgProc. A change to what is listed does not rebuild at once; it
 * sets needRebuild and lastEditTime, and a Timer event calls rebuild when the pause is over. Rows
 * refer to catalogue records by slot and number, so loadDrives resets them before it loads and
 * schedules the rebuild afterwards, and Destroy resets them before it frees the catalogue.
 */
#include "filelist/file_list_window.h"

#include <algorithm>

#include "drives/drive_list_dialog.h"
#include "drives/saved_scans.h"
#include "filelist/cell_text.h"
#include "filelist/ext_usage_dialog.h"
#include "filelist/list_filter.h"
#include "filelist/query.h"
#include "kvlib/ui/list_control.h"
#include "filelist/sort.h"
#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "kvlib/text.h"
#include "kvlib/ticks.h"
#include "loading/loading_dialog.h"

namespace zv {

namespace {

using kvui::ControlKind;

// One line of the query language in each box while it is empty.
constexpr const char* kFileBoxHint =
    "例: report *.txt !draft jpg|png \"a b\" size:>1mb dm:2024 ext:jpg regex:^img_ path:docs\\ folder:";
constexpr const char* kDirBoxHint = "例: docs !tmp photos|写真 *\\2024 regex:\\d{4}$ (ディレクトリのパス)";

// The list logic's view of the window's list control.
class WindowListView final : public ListView {
 public:
  // With a null list the list calls do nothing and focusedRow gives -1; Destroy uses this to reset
  // the rows without touching the control. The dialog and w are held by reference, so a view is
  // made for one operation and not kept.
  WindowListView(kvui::Dialog& dialog, kvui::ListView* list, const FileListWindow& w)
      : dialog_(dialog), list_(list), window_(w) {}
  void setItemCount(size_t count) override {
    if (list_) list_->setItemCount(int64_t(count));
  }
  void invalidate() override {
    if (list_) list_->invalidate();
  }
  int64_t focusedRow() const override { return list_ ? list_->focusedRow() : -1; }
  void setFocusedRow(int64_t row) override {
    if (list_) list_->setFocusedRow(row);
  }
  void ensureVisible(int64_t row) override {
    if (list_) list_->ensureVisible(row);
  }
  bool pendingKeystroke(int& key) override { return dialog_.pendingKeystroke(key); }
  uint64_t tickMs() override { return window_.services.clock ? window_.services.clock() : kv::GetTickCount0(); }
  void setWaitCursor(bool on) override { dialog_.setWaitCursor(on); }

 private:
  kvui::Dialog& dialog_;
  kvui::ListView* list_;
  const FileListWindow& window_;
};

// Stamps lastEditTime and is what the Timer compares it with. Both must use this function, or the
// ticks of a services.clock would be mixed with the system's.
uint64_t now(const FileListWindow& w) { return w.services.clock ? w.services.clock() : kv::GetTickCount0(); }

// " a b\t" gives "a b"; a text of blanks alone gives "", because the first loop runs up to e.
std::string trimSpaceTab(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

void enableMFTControl(FileListWindow& w, kvui::Dialog& d, int64_t dir) {
  // The first slot stands for all of them: the loops over the slots also stop at the first one not
  // in use.
  const bool loaded = w.catalogue[0].inUse();
  for (int id : {int(IDDE_SEARCHFILE), int(IDDB_ClearSEARCHFILE), int(IDDE_SEARCHDIR), int(IDDB_ClearSEARCHDIR),
                 int(IDDV_MFT), int(IDDB_SAVESCAN)})
    d.setEnabled(id, loaded);
  const bool rows = loaded && !w.list.rows.empty();
  for (int id : {int(IDDB_MFTMoveParent), int(IDDB_MFTThisDir), int(IDDB_MFTParentDir), int(IDDB_MFTResetDir)})
    d.setEnabled(id, rows);
  // These two calls override the loop above and go by the restriction alone, so a restriction that
  // lists no rows can still be widened or reset. -1 means no restriction, and from the root there
  // is no parent to go to.
  d.setEnabled(IDDB_MFTParentDir, dir != -1 && dir != kRootRecord);
  d.setEnabled(IDDB_MFTResetDir, dir != -1);
  // Nothing loaded: the search boxes are off, and the drive list is what to open.
  if (d.focusedControl() == 0) d.setFocus(loaded ? int(IDDE_SEARCHFILE) : int(IDDB_DRIVELIST));
}

// " (vol)(vol) text" after the base title.
void addDriveToTitle(FileListWindow& w, kvui::Dialog& d, const char16_t* text) {
  std::string add;
  for (int i = 0; i < kVolumeSlots && w.catalogue[i].inUse(); ++i) {
    const VolumeInfo& slot = w.catalogue[i];
    // A catalogue opened from a saved scan says so, with the time of the scan.
    add += "(" + slot.volumeName + (slot.savedScan ? ": " + savedScanText(slot.scanTime) : std::string()) + ")";
  }
  if (text) add += " " + kv::toUtf8(text);
  // Starts from baseTitle each time, so additions do not pile up: base "T", freshly scanned
  // volumes "C:" and "D:" and directory "\docs" give "T (C:)(D:) \docs".
  d.setTitle(add.empty() ? w.baseTitle : w.baseTitle + " " + add);
}

// Replaces the rows by what the boxes, the restriction and the radio buttons now select. It can
// end in three ways: a query error keeps the old rows, an interruption leaves needRebuild set so
// that a Timer event tries again after the pause, and a finished run clears it and updates title
// and status.
void rebuild(FileListWindow& w, kvui::Dialog& d) {
  ZV_DLOG("needinit init ");
  kvui::ListView* list = d.list(IDDV_MFT);
  WindowListView view(d, list, w);
  const bool dirsOnly = d.isChecked(IDDT_MFTDirOnly);
  const bool filesOnly = d.isChecked(IDDT_MFTFileOnly);
  // The new rows need not be in the header's order, so the next column click must sort them in
  // full and not just reverse them.
  w.forceFullSort = true;
  const std::vector<ListRow>& rows = w.list.rows;
  const int64_t focused = view.focusedRow();
  const bool hadFocus = focused >= 0 && size_t(focused) < rows.size();
  const ListRow focusedRow = hadFocus ? rows[size_t(focused)] : ListRow{};
  d.setText(IDDS_MFTPosition, "");
  const bool interrupted = insertMFTList(w.list, view, dirsOnly, filesOnly, w.catalogue);
  // A query that cannot be used also ends the attempt: with needRebuild cleared the Timer does not
  // retry it. The focus goes back by index, which is right because the rows did not change.
  if (w.list.queryError) {
    // The list stays as it was; the status line says which word cannot be used
    // and why until the query changes.
    w.needRebuild = false;
    statusQueryError(w, d, kv::toUtf8(queryErrorMessageJa(w.list.queryError)));
    if (kvui::ListView* l = d.list(IDDV_MFT); l && hadFocus) l->setFocusedRow(focused);
    enableMFTControl(w, d, w.list.search.restrictDir);
    w.lastEditTime = now(w);
    return;
  }
  ++w.rebuilds;
  if (list) {
    list->header().setSort(w.list.header.sortColumn, w.list.header.descending);
    list->showSortMark();
  }
  if (!interrupted) {
    if (hadFocus) {
      // The focus follows the row and not its old position, which may now hold another row; a row
      // that is no longer listed is not searched for further.
      const auto it = std::find(rows.begin(), rows.end(), focusedRow);
      if (it != rows.end()) {
        view.setFocusedRow(it - rows.begin());
        view.ensureVisible(it - rows.begin());
      }
    }
    w.needRebuild = false;
    const MftEntry* dir = restrictedDirectory(w);
    addDriveToTitle(w, d, dir && dir->dirPath ? dir->dirPath : nullptr);
    statusRebuilt(w, d, rows.size());
  }
  enableMFTControl(w, d, w.list.search.restrictDir);
  w.lastEditTime = now(w);
  treemapRefresh(w, d);
}

// Stores the trimmed text of the box and restarts the pause, so a run of quick keystrokes ends in
// one rebuild.
void onEditChanged(FileListWindow& w, kvui::Dialog& d, int id) {
  std::string text = d.text(id);
  if (text.size() > 1040) text.resize(1040);  // the box's 260 characters, as UTF-8
  const std::u16string trimmed = kv::fromUtf8(trimSpaceTab(text));
  SearchState& st = w.list.search;
  std::u16string& stored = id == IDDE_SEARCHFILE ? st.fileSearchText : st.dirSearchText;
  // Unchanged text returns early. Callers can therefore call this after setText even when an event
  // has already done so, and a trailing blank starts no rebuild.
  if (trimmed == stored) return;
  stored = trimmed;
  w.needRebuild = true;
  w.lastEditTime = now(w);
}

// Gives -1 for no list, no focus or an index past the rows; moveToParent and
// restrictToRowDirectory then do nothing.
int64_t focusedListRow(const FileListWindow& w, kvui::Dialog& d) {
  kvui::ListView* list = d.list(IDDV_MFT);
  if (!list) return -1;
  const int64_t r = list->focusedRow();
  return r >= 0 && size_t(r) < w.list.rows.size() ? r : -1;
}

void moveToParent(FileListWindow& w, kvui::Dialog& d) {
  const int64_t r = focusedListRow(w, d);
  if (r < 0) return;
  const std::vector<ListRow>& rows = w.list.rows;
  const ListRow row = rows[size_t(r)];
  if (!validRow(row, w.catalogue)) return;
  const DecodedRow dr = decodeRow(row);
  const uint32_t parent = shownEntry(dr, w.catalogue).parentRecord;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The slot is compared too, because record numbers count per volume. When the parent is not
    // listed, for example because a query leaves it out, the focus stays where it is.
    if (rows[i].slot == row.slot && rows[i].record == parent) {
      kvui::ListView* list = d.list(IDDV_MFT);
      list->setFocusedRow(int64_t(i));
      list->ensureVisible(int64_t(i));
      return;
    }
  }
}

void restrictToParent(FileListWindow& w) {
  SearchState& st = w.list.search;
  // Goes up only from an existing restriction below the root. restrictVolume is kept, since a
  // directory's parent is on the same volume.
  if (st.restrictVolume < 0 || st.restrictDir == -1 || st.restrictDir == kRootRecord) return;
  const MftEntry* dir = restrictedDirectory(w);
  if (!dir) return;
  st.restrictDir = dir->parentRecord;
  scheduleRebuild(w);
}

void columnClick(FileListWindow& w, kvui::Dialog& d, int column) {
  if (column < 0 || column >= kListColumns) return;
  HeaderState& h = w.list.header;
  const int previous = h.sortColumn;
  h.click(column);
  // Reversing is enough only when the rows are already in this column's order. After a rebuild the
  // first click therefore sorts in full and clears forceFullSort; a second click on the same
  // column reverses.
  WindowListView view(d, d.list(IDDV_MFT), w);
  if (!w.forceFullSort && column == previous) sortMFTReverse(w.list, view);
  else sortMFT(w.list, view, column, previous, w.catalogue);
  w.forceFullSort = false;
  if (kvui::ListView* list = d.list(IDDV_MFT)) {
    list->header().setSort(h.sortColumn, h.descending);
    list->showSortMark();
  }
}

void loadDrives(FileListWindow& w, kvui::Dialog& d, const std::vector<std::string>& drives) {
  WindowListView view(d, d.list(IDDV_MFT), w);
  // The rows refer to records that the load is about to replace, so they go first. A rebuild still
  // waiting is dropped below, as a new one is scheduled after the load.
  resetMFTList(w.list, view);
  d.setText(IDDS_MFTPosition, "");
  w.needRebuild = false;
  statusLoadStarts(w, d);
  // A copy, so that what beforeLoad changes holds for this load and w.options stays as it was.
  LoadOptions options = w.options;
  options.keepLoadedOnFailure = true;  // one volume that fails does not cost the others
  if (w.services.beforeLoad) w.services.beforeLoad(options);
  w.map.loading = true;
  const LoadOutcome outcome = w.services.load ? w.services.load(d, drives, options)
                                              : LoadingMFT(d, drives, options, w.places.loading);
  w.map.loading = false;
  statusLoadEnded(w, d, outcome.failedVolumes);
  // Only scheduled: a later Timer event fills the list, and rebuild then sets the row buttons and
  // adds a restricted directory's path to the title.
  scheduleRebuild(w);
  enableMFTControl(w, d, w.list.search.restrictDir);
  addDriveToTitle(w, d, nullptr);
  if (w.catalogue[0].inUse()) d.setFocus(IDDE_SEARCHFILE);  // ready for typing
}

void openDriveList(FileListWindow& w, kvui::Dialog& d) {
  std::vector<std::string> drives;
  DriveListSource source;
  source.rect = w.places.driveList;
  const bool ok = w.services.driveList ? w.services.driveList(d, drives) : DriveList(d, drives, source);
  // A cancelled or empty choice leaves the loaded catalogue and the list as they are.
  if (ok && !drives.empty()) loadDrives(w, d, drives);
}

// Saves the loaded catalogues as a scan file the user chooses.
void saveScan(FileListWindow& w, kvui::Dialog& d) {
  if (!w.catalogue[0].inUse()) return;
  const std::string path = d.chooseSaveFile("スキャンを保存", ".zvscan");
  if (path.empty()) return;
  d.setWaitCursor(true);
  std::string error;
  const bool ok = saveLoadedScan(path, w.catalogue, error);
  // Switched off before the error box, which would otherwise appear under the wait cursor.
  d.setWaitCursor(false);
  if (!ok) kv::errorMessageBox(kv::OsError::because(error), "スキャンを保存できません。(" + path + ")");
}

// Esc (the library's Cancel): a search box with text is cleared; anywhere else it
// does nothing. The window ends only by its close box, 閉じる and Ctrl+Q, never
// by a key that a user presses to dismiss something (a menu, the help, a load).
void onEscape(FileListWindow& w, kvui::Dialog& d) {
  const int box = d.focusedControl();
  if ((box != IDDE_SEARCHFILE && box != IDDE_SEARCHDIR) || d.text(box).empty()) return;
  d.setText(box, "");
  onEditChanged(w, d, box);  // in case setting the text sent no change
}

// True means that the id is one of this window's commands, even where there was nothing to do.
bool onCommand(FileListWindow& w, kvui::Dialog& d, const kvui::Event& e) {
  switch (e.id) {
    case kvui::kIdOk: d.end(0); return true;
    case kvui::kIdCancel: onEscape(w, d); return true;
    case IDDB_DRIVELIST: openDriveList(w, d); return true;
    case IDDB_SAVESCAN: saveScan(w, d); return true;
    case IDDB_OPTION:
      if (w.services.options && w.services.options(d)) scheduleRebuild(w);
      return true;
    case IDDB_VERSION:
      if (w.services.version) w.services.version(d);
      return true;
    case IDDE_SEARCHFILE:
    case IDDE_SEARCHDIR:
      if (e.code == kvui::kEditChanged) onEditChanged(w, d, e.id);
      return true;
    case IDDB_ClearSEARCHFILE:
    case IDDB_ClearSEARCHDIR: {
      const int box = e.id == IDDB_ClearSEARCHFILE ? IDDE_SEARCHFILE : IDDE_SEARCHDIR;
      d.setText(box, "");
      onEditChanged(w, d, box);  // in case setting the text sent no change
      d.setFocus(box);
      return true;
    }
    case IDDB_MFTMoveParent: moveToParent(w, d); return true;
    case IDDB_MFTThisDir: {
      restrictToRowDirectory(w, focusedListRow(w, d));
      return true;
    }
    case IDDB_MFTParentDir: restrictToParent(w); return true;
    case IDDB_MFTResetDir:
      if (w.list.search.restrictDir != -1 || w.list.search.restrictVolume != -1) {
        w.list.search.restrictVolume = -1;
        w.list.search.restrictDir = -1;
        scheduleRebuild(w);
      }
      return true;
    case IDDT_MFTTreemap: treemapShow(w, d, d.isChecked(IDDT_MFTTreemap)); return true;
    case IDDB_EXTUSAGE: {
      ExtUsageDialog usage;
      // Counts the rows now listed, so a query or a restriction narrows this table too.
      usage.table = extUsage(w.list.rows, w.catalogue);
      if (d.runModal(extUsageDialogDesc(usage)) == 1 && usage.chosen) {
        d.setText(IDDE_SEARCHFILE, extensionQuery(usage.choice));
        onEditChanged(w, d, IDDE_SEARCHFILE);  // in case setting the text sent no change
        d.setFocus(IDDE_SEARCHFILE);
      }
      return true;
    }
    case IDDT_MFTAllEntries:
    case IDDT_MFTDirOnly:
    case IDDT_MFTFileOnly:
      // One choice of three (radio buttons): the rebuild reads dirのみ and ファイルのみ.
      scheduleRebuild(w);
      return true;
    default: return false;
  }
}

}  // namespace

// Copies the names out first, because loadDrives works on the slots they come from. With nothing
// loaded it does nothing.
void reloadLoadedDrives(FileListWindow& w, kvui::Dialog& d) {
  std::vector<std::string> drives;
  for (int i = 0; i < kVolumeSlots && w.catalogue && w.catalogue[i].inUse(); ++i)
    drives.push_back(w.catalogue[i].volumeName);
  if (!drives.empty()) loadDrives(w, d, drives);
}

// lastEditTime 0 marks a change that needs no pause: the next Timer event rebuilds, while typed
// text waits until kRebuildPauseMs after the last edit.
void scheduleRebuild(FileListWindow& w) {
  w.needRebuild = true;
  w.lastEditTime = 0;
}

// Gives nullptr when no restriction is set or when its record is not in the volume, as can happen
// after a smaller volume is loaded into the slot. With entryCount 100, records 0 to 99 pass. The
// pointer leads into the slot's entries and holds only until they are replaced or freed.
const MftEntry* restrictedDirectory(const FileListWindow& w) {
  const SearchState& st = w.list.search;
  if (st.restrictVolume < 0 || st.restrictVolume >= kVolumeSlots || st.restrictDir < 0) return nullptr;
  const VolumeInfo& s = w.catalogue[st.restrictVolume];
  if (!s.entries || uint64_t(st.restrictDir) >= s.entryCount) return nullptr;
  return &s.entries[st.restrictDir];
}

// Init sets the window up with an empty list, PostInit starts the first load, Timer does the
// rebuilding from then on, and Destroy stores the placement and releases the catalogue.
bool MFTListDlgProc(FileListWindow& w, kvui::Dialog& d, const kvui::Event& e) {
  switch (e.kind) {
    case kvui::EventKind::Init: {
      w.needRebuild = false;
      d.setChecked(IDDT_MFTAllEntries, true);
      if (kvui::ListView* list = d.list(IDDV_MFT)) {
        // Reads the rows as they are at each call, so a changed order needs no new callback. An
        // index outside the rows leaves the text untouched.
        list->setCellText([&w](int64_t row, int column, std::string& out) {
          const std::vector<ListRow>& rows = w.list.rows;
          if (row < 0 || size_t(row) >= rows.size()) return;
          // Byte figures in units when the option says so; sorting stays by the number.
          uint64_t bytes = 0;
          if (w.list.settings.fMFTSizeUnits && cellBytes(rows[size_t(row)], column, w.catalogue, bytes)) {
            out = sizeUnitText(bytes);
            return;
          }
          char16_t buffer[kCellBufferSize];
          out = kv::toUtf8(cellText(rows[size_t(row)], column, w.catalogue, buffer, kCellBufferSize));
        });
        list->setItemCount(0);
        // The sort kept in the profile: a rebuild that re-sorts uses it.
        const kvui::HeaderManager& h = list->header();
        if (h.sortColumn() >= 0 && h.sortColumn() < kListColumns) w.list.header = {h.sortColumn(), h.descending()};
      }
      if (w.places.frame && !w.places.frame->empty())
        d.setPlacement({*w.places.frame, w.places.zoomed && *w.places.zoomed});
      w.forceFullSort = true;
      w.list.search = SearchState{};
      enableMFTControl(w, d, -1);
      if (w.places.treemap && *w.places.treemap) {
        d.setChecked(IDDT_MFTTreemap, true);
        treemapShow(w, d, true);
      }
      // Taken before addDriveToTitle first changes the title, or the volume names would become
      // part of the base.
      w.baseTitle = d.title();
      addDriveToTitle(w, d, nullptr);
      return true;
    }
    case kvui::EventKind::PostInit:
      ZV_DLOG("delayed init ");
      if (!w.options.drives.empty()) {
        loadDrives(w, d, w.options.drives);
        w.lastEditTime = 0;
        ZV_DLOG("delayedInitEnd ");
      } else if (w.driveListAtStart) {
        openDriveList(w, d);
      }
      return true;
    case kvui::EventKind::Timer:
      // With a pause of 300 ms and an edit at 1000, an event at 1200 does nothing and one at 1300
      // rebuilds; another edit at 1250 moves that to 1550. A lastEditTime of 0 skips the pause.
      if (w.needRebuild && (w.lastEditTime == 0 || now(w) - w.lastEditTime >= kRebuildPauseMs)) rebuild(w, d);
      treemapRefresh(w, d);
      return true;
    case kvui::EventKind::Command: return onCommand(w, d, e);
    case kvui::EventKind::List:
      if (e.id == IDDM_Treemap) return treemapEvent(w, d, e);
      if (e.id != IDDV_MFT) return false;
      switch (e.code) {
        case kvui::kListColumnClick: columnClick(w, d, e.column); return true;
        case kvui::kListFocusChanged:
          // Row 0 of 50 shows "1/50". A change to no row (-1) keeps the old text but is still
          // passed to the treemap.
          if (e.row >= 0)
            d.setText(IDDS_MFTPosition,
                      std::to_string(e.row + 1) + "/" + std::to_string(d.list(IDDV_MFT)->itemCount()));
          treemapOutlineRow(w, d, e.row);
          return true;
        case kvui::kListRightClick: contextMenu(w, d, e.row); return true;
        case kvui::kListDoubleClick: activateRow(w, d, e.row); return true;
        case kvui::kListCopyPaths: copyFullPaths(w, d); return true;
        default: return false;
      }
    case kvui::EventKind::Close: d.end(0); return true;
    // The order matters: the placement is read first, the item count drops to 0 before the rows go
    // so that the control has no cells to ask for, and the catalogue is freed last because the
    // rows refer to it.
    case kvui::EventKind::Destroy: {
      const kvui::WindowPlacement p = d.placement();
      if (w.places.frame) *w.places.frame = p.normal;
      if (w.places.zoomed) *w.places.zoomed = p.maximized;
      if (kvui::ListView* list = d.list(IDDV_MFT)) list->setItemCount(0);
      WindowListView view(d, nullptr, w);
      resetMFTList(w.list, view);
      w.list.search = SearchState{};
      w.map = TreemapPane{};
      freeMFT(w.catalogue);
      return false;
    }
    default: return false;
  }
}

kvui::DialogDesc fileListWindowDesc(FileListWindow& w, kv::Rect* rect) {
  // A caller that has set its own catalogue keeps it. The pointer must be set before the window
  // runs, since Init already reads the first slot.
  if (!w.catalogue) w.catalogue = volumeSlots();
  kvui::DialogDesc d;
  d.name = kFileListDialog.name;
  d.title = "Zorvik ファイル一覧";
  d.help = "指定ドライブのファイル一覧が表示されます。\nF1で、フォーカスのある項目のヘルプを表示します。";
  d.rect = rect;
  d.flags = kvui::kDlgMainWindow | kvui::kDlgResizable | kvui::kDlgMinMax;
  d.width = 1100;
  d.height = 640;
  kvui::ControlDesc list{ControlKind::ListView, IDDV_MFT};
  // Columns are added in the order of kListColumnTable, so the control's column number is also the
  // index used by cellText, the sort and kColDirectory.
  for (int c = 0; c < kListColumns; ++c)
    list.columns.push_back({kListColumnTable[c].header, kListColumnTable[c].width,
                            kListColumnTable[c].rightAligned ? kvui::Align::Right : kvui::Align::Left});
  // The long directory column keeps both ends of a path; the whole text is the
  // cell's tooltip when it does not fit.
  list.columns[kColDirectory].elideMiddle = true;
  list.listFlags = kvui::kListCopySelected | kvui::kListCopyHeader | kvui::kListMultiSelect | kvui::kListSortMark;
  list.headerName = "MFTList";
  kvui::ControlDesc fileBox{ControlKind::Edit, IDDE_SEARCHFILE, "検索ファイル名(&F)",
                            kvui::kCtlForwardKeys | kvui::kCtlStretch, IDDV_MFT};
  kvui::ControlDesc dirBox{ControlKind::Edit, IDDE_SEARCHDIR, "検索ディレクトリ名(&D)",
                           kvui::kCtlForwardKeys | kvui::kCtlStretch, IDDV_MFT};
  fileBox.placeholder = kFileBoxHint;
  dirBox.placeholder = kDirBoxHint;
  kvui::ControlDesc treemapBox{ControlKind::CheckBox, IDDT_MFTTreemap, "ツリーマップ"};
  treemapBox.shortcut = "Ctrl+T";
  d.controls = {
      {ControlKind::RowBegin},
      fileBox,
      {ControlKind::Button, IDDB_ClearSEARCHFILE, "クリア(&G)"},
      dirBox,
      {ControlKind::Button, IDDB_ClearSEARCHDIR, "クリア(&E)"},
      {ControlKind::RowEnd},
      list,
      {ControlKind::Treemap, IDDM_Treemap},
      {ControlKind::Label, IDDS_MFTStatus, "", kvui::kCtlClip},
  };
  d.bottom = {
      {ControlKind::Label, IDDS_MFTPosition, "", 0, 0, 110},
      {ControlKind::Button, IDDB_MFTMoveParent, "親へ移動(&U)"},
      {ControlKind::Button, IDDB_MFTThisDir, "このdirのみ(&T)"},
      {ControlKind::Button, IDDB_MFTParentDir, "親(&P)"},
      {ControlKind::Button, IDDB_MFTResetDir, "リセット(&R)"},
      {ControlKind::Radio, IDDT_MFTAllEntries, "すべて(&A)"},
      {ControlKind::Radio, IDDT_MFTDirOnly, "dirのみ(&I)"},
      {ControlKind::Radio, IDDT_MFTFileOnly, "ファイルのみ(&N)"},
      treemapBox,
      {ControlKind::Button, IDDB_EXTUSAGE, "拡張子別(&X)"},
      {ControlKind::Spacer},
      {ControlKind::Button, IDDB_DRIVELIST, "ドライブ一覧(&L)"},
      {ControlKind::Button, IDDB_SAVESCAN, "スキャンを保存…(&S)"},
      {ControlKind::Button, IDDB_OPTION, "オプション(&O)"},
      {ControlKind::Button, IDDB_VERSION, "Ver(&V)"},
      {ControlKind::Button, kvui::kIdOk, "閉じる(&C)"},
  };
  // w is held by reference and must outlive the window.
  d.proc = [&w](kvui::Dialog& dialog, const kvui::Event& e) { return MFTListDlgProc(w, dialog, e); };
  return d;
}

}  // namespace zv
