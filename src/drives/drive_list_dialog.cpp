/*
 * Runs the modal list in which drives and images are picked for loading. DriveList keeps a state
 * object on its stack, the descriptor's procedure works on it by reference, and OK writes the
 * chosen drive strings through it to the caller's vector. The rows and their check flags are
 * parallel vectors that must change together, and the view is brought in line after each change.
 * Images and devices enter through describeDriveFile, which turns one path into rows for its
 * volumes and their snapshots.
 */
#include "drives/drive_list_dialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include "drives/saved_scans.h"
#include "drives/shadow_copy_rows.h"
#include "drives/volume_info.h"
#include "kvlib/case_rules.h"
#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "kvlib/text.h"
#include "volume/shadow_copies.h"
#include "volume/volume_access.h"

namespace zv {

// State shared by the dialog procedure and its helpers for one run of the dialog. It must outlive
// the dialog, since the procedure and the cell callback hold references to it.
struct DriveListState {
  std::vector<std::string>* result = nullptr;
  DriveListSource source;
  std::vector<DriveRow> rows;  // in list order
  // Always as long as rows; code that adds, moves or replaces a row does the same here.
  std::vector<char> checked;   // per row, mirrors the view's check boxes
};

namespace {

using kvui::ControlKind;

// The drive strings of the checked rows in list order, else of the focused row.
std::vector<std::string> regDriveLetter(const DriveListState& s, kvui::ListView& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.rows.size(); ++i) {
    if (!s.checked[i]) continue;
    std::string d = driveString(s.rows[i]);
    if (!d.empty()) out.push_back(std::move(d));
  }
  // The focused row stands in when the checked rows yield no drive string; with any checked drive
  // the focus is ignored.
  const int64_t focused = list.focusedRow();
  if (out.empty() && focused >= 0 && size_t(focused) < s.rows.size()) {
    std::string d = driveString(s.rows[size_t(focused)]);
    if (!d.empty()) out.push_back(std::move(d));
  }
  return out;
}

void sortDrives(std::vector<std::string>& drives) {
  std::sort(drives.begin(), drives.end(),
            [](const std::string& a, const std::string& b) { return compareDriveName(a, b) < 0; });
}

void showSelection(DriveListState& s, kvui::Dialog& dialog, kvui::ListView& list) {
  dialog.setText(IDDS_DriveSelect, selectionText(regDriveLetter(s, list)));
}

// Changes the flag and the view's box together, so the selection can be read from the flags alone.
// The row must be below rows.size(), as it is not tested here.
void setRowChecked(DriveListState& s, kvui::ListView& list, size_t row, bool on) {
  s.checked[row] = on;
  list.setChecked(int64_t(row), on);
}

// Shows the rows again after they changed (the view's checks are reset by it).
void refill(DriveListState& s, kvui::ListView& list) {
  list.setItemCount(int64_t(s.rows.size()));
  for (size_t i = 0; i < s.rows.size(); ++i)
    if (s.checked[i]) list.setChecked(int64_t(i), true);
  list.invalidate();
}

// Sorts the rows by the header's state; the focused row keeps the focus.
void sortRows(DriveListState& s, kvui::ListView& list) {
  // The order is worked out on indices first, then rows and flags are moved by the same
  // permutation, so a check mark stays with its drive.
  const kvui::HeaderManager& h = list.header();
  const int column = h.sortColumn();
  if (column < 0 || column >= kDriveColumns) return;
  const int sign = h.descending() ? -1 : 1;
  std::vector<size_t> order(s.rows.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // The sign is applied before the test against 0, so equal rows keep their present order in both
  // directions. Reversing a sorted list instead would turn them round.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sign * compareDriveRows(s.rows[a], s.rows[b], column) < 0; });
  // Read before the rows move: the view knows only a position, which is translated below. If row 2
  // is focused and order is {2, 0, 1}, the new focus is 0.
  const int64_t focused = list.focusedRow();
  std::vector<DriveRow> rows;
  std::vector<char> checked;
  int64_t newFocus = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    if (int64_t(order[i]) == focused) newFocus = int64_t(i);
    rows.push_back(std::move(s.rows[order[i]]));
    checked.push_back(s.checked[order[i]]);
  }
  s.rows = std::move(rows);
  s.checked = std::move(checked);
  refill(s, list);
  if (newFocus >= 0) list.setFocusedRow(newFocus);
  list.showSortMark();
}

// A drive is recognised by its mount point or its volume name. The test for an empty mount point
// keeps unmounted rows from matching an empty drive string.
bool matchesDrive(const DriveRow& row, const std::string& drive) {
  return (!row.driveName.empty() && row.driveName == drive) || row.volumeName == drive;
}

// insertDriveList: the machine's volumes, the loaded drives checked (an image
// loaded last time is listed again), the first checked row focused.
void insertDriveList(DriveListState& s, kvui::ListView& list) {
  // The functions in source replace the machine's own enumeration, loaded drives and file
  // description when they are set.
  s.rows = s.source.enumerate ? s.source.enumerate() : enumerateVolumes().rows;
  s.checked.assign(s.rows.size(), 0);
  const std::vector<std::string> loaded = s.source.loadedDrives ? s.source.loadedDrives() : getLoadedDrives();
  for (const std::string& drive : loaded) {
    // The search has no early exit, so every row that matches the drive is checked. Rows appended
    // for earlier drives are searched too, so a drive named twice is not listed twice.
    bool found = false;
    for (size_t i = 0; i < s.rows.size(); ++i)
      if (matchesDrive(s.rows[i], drive)) {
        s.checked[i] = 1;
        found = true;
      }
    if (found) continue;
    std::vector<DriveRow> added;
    std::string error;
    const bool ok = s.source.describe ? s.source.describe(drive, added, error) : describeDriveFile(drive, added, error);
    if (!ok) {
      ZV_DLOG("loaded drive %s not listed: %s ", drive, error);
      // A loaded drive that can no longer be described is left out without a message box; the
      // dialog still opens with the others.
      continue;
    }
    for (DriveRow& r : added) {
      // Describing a file can also yield rows for other partitions or snapshots; only the one that
      // was loaded is wanted here.
      if (!matchesDrive(r, drive)) continue;
      s.rows.push_back(std::move(r));
      s.checked.push_back(1);
    }
  }
  refill(s, list);
  // Takes the first checked row before sorting; the sort that follows on Init carries this focus
  // along.
  const auto first = std::find(s.checked.begin(), s.checked.end(), 1);
  if (first != s.checked.end()) list.setFocusedRow(first - s.checked.begin());
}

// Asks for a file and adds its volumes as checked rows at the end of the list; they are not sorted
// in until the next sort. A cancelled file choice changes nothing.
void addImage(DriveListState& s, kvui::Dialog& dialog, kvui::ListView& list) {
  const std::string path = dialog.chooseOpenFile("イメージを追加");
  if (path.empty()) return;
  std::vector<DriveRow> added;
  std::string error;
  std::vector<std::string> hidden;
  const bool ok = s.source.describe ? s.source.describe(path, added, error)
                                    : describeDriveFile(path, added, error, &hidden);
  if (!ok) {
    kv::errorMessageBox(kv::OsError::because(error), "NTFSボリュームとして読めません: " + path);
    return;
  }
  // Unreadable snapshots are reported, but the rows that could be read are still added.
  if (!hidden.empty()) {
    std::string why;
    for (const std::string& h : hidden) why += (why.empty() ? "" : "\n") + h;
    kv::errorMessageBox(kv::OsError::because(why), "シャドウコピーを読めません: " + path);
  }
  // Holds indices, not pointers, because appending to rows may reallocate it. The boxes are ticked
  // only after the view knows the new row count.
  std::vector<size_t> toCheck;
  for (DriveRow& r : added) {
    const auto same = std::find_if(s.rows.begin(), s.rows.end(),
                                   [&](const DriveRow& x) { return x.volumeName == r.volumeName; });
    if (same != s.rows.end()) {  // added twice: the row is only checked
      toCheck.push_back(size_t(same - s.rows.begin()));
      continue;
    }
    s.rows.push_back(std::move(r));
    s.checked.push_back(0);
    toCheck.push_back(s.rows.size() - 1);
  }
  list.setItemCount(int64_t(s.rows.size()));
  // Setting the item count resets the view's checks, so the old ones are restored before the new
  // rows are checked.
  for (size_t i = 0; i < s.rows.size(); ++i) list.setChecked(int64_t(i), s.checked[i]);
  for (size_t i : toCheck) setRowChecked(s, list, i, true);
  if (!toCheck.empty()) {
    list.setFocusedRow(int64_t(toCheck.front()));
    list.ensureVisible(int64_t(toCheck.front()));
  }
  list.invalidate();
  showSelection(s, dialog, list);
}

// Returns true for the events handled here and false to leave the rest to the library. Each
// handled change of checks or focus ends by rebuilding the selection label.
bool DriveDlgProc(DriveListState& s, kvui::Dialog& dialog, const kvui::Event& e) {
  kvui::ListView* list = dialog.list(IDDV_DRIVE);
  if (!list) return false;
  switch (e.kind) {
    case kvui::EventKind::Init:
      // The callback looks up rows at the time of the call, so it needs no renewal after a sort.
      // Its range test covers a row number that the list does not hold.
      list->setCellText([&s](int64_t row, int column, std::string& out) {
        if (row >= 0 && size_t(row) < s.rows.size()) out = driveCellText(s.rows[size_t(row)], column);
      });
      // The rows must exist before they can be sorted, and the label comes last because it depends
      // on the final checks and focus.
      insertDriveList(s, *list);
      sortRows(s, *list);
      showSelection(s, dialog, *list);
      return true;
    case kvui::EventKind::List:
      if (e.code == kvui::kListCheckChanged && e.row >= 0 && size_t(e.row) < s.rows.size()) {
        s.checked[size_t(e.row)] = e.value != 0;
        showSelection(s, dialog, *list);
        return true;
      }
      // The focus matters to the label because it is the selection while nothing is checked.
      if (e.code == kvui::kListFocusChanged) {
        showSelection(s, dialog, *list);
        return true;
      }
      if (e.code == kvui::kListColumnClick) {
        // The click updates the header's sort state first; sortRows then reads column and
        // direction from it.
        list->header().click(e.column);
        sortRows(s, *list);
        return true;
      }
      return false;
    case kvui::EventKind::Command:
      switch (e.id) {
        case kvui::kIdOk: {
          std::vector<std::string> drives = regDriveLetter(s, *list);
          sortDrives(drives);
          if (s.result) *s.result = std::move(drives);
          dialog.end(1);
          return true;
        }
        case IDDB_DriveAllSelect:
          // Checks only rows with a mount point. Unmounted volumes and images keep the state they
          // had.
          for (size_t i = 0; i < s.rows.size(); ++i)
            if (!s.rows[i].driveName.empty()) setRowChecked(s, *list, i, true);
          showSelection(s, dialog, *list);
          return true;
        case IDDB_DriveAllUnselect:
          for (size_t i = 0; i < s.rows.size(); ++i) setRowChecked(s, *list, i, false);
          showSelection(s, dialog, *list);
          return true;
        case IDDB_DriveAddImage: addImage(s, dialog, *list); return true;
        default: return false;  // Cancel and the bound check box: the library's
      }
    // Detaches the caller's vector, so a later command cannot write to it.
    case kvui::EventKind::Destroy: s.result = nullptr; return false;
    default: return false;
  }
}

}  // namespace

// Compares UTF-16 code units, case-sensitively: "/B" comes before "/a", and a name comes before
// its own extension, "/mnt" before "/mnt2". A character outside the BMP sorts by its surrogates,
// so it comes before U+FF21.
int compareDriveName(std::string_view a, std::string_view b) {
  const std::u16string x = kv::fromUtf8(a), y = kv::fromUtf8(b);
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return uint16_t(x[i]) < uint16_t(y[i]) ? -1 : 1;
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

std::string driveString(const DriveRow& row) {
  if (!row.driveName.empty()) return row.driveName;
  std::string v = row.volumeName;
  // Drops one trailing slash, but leaves a lone "/" as it is.
  if (v.size() > 1 && v.back() == '/') v.pop_back();
  return v;
}

// Takes the names by value, so sorting does not disturb the caller's order. {"/home", "/"} gives
// "[ / /home ]"; an empty list gives "[  ]", the label's initial text.
std::string selectionText(std::vector<std::string> drives) {
  sortDrives(drives);
  std::string out = "[ ";
  for (const std::string& d : drives) out += d + " ";
  if (drives.empty()) out += " ";
  return out + "]";
}

// Tries the path as a saved scan, then as a single snapshot, then as a device or image. True means
// at least one row. Notes about unreadable snapshots are appended to notes only in the last case.
bool describeDriveFile(const std::string& path, std::vector<DriveRow>& rows, std::string& error,
                       std::vector<std::string>* notes) {
  rows.clear();
  bool scan = false;
  // With scan set the search ends even when the description failed, so such a file is not tried as
  // a volume as well.
  if (describeSavedScan(path, rows, error, scan) || scan) return !rows.empty();
  std::vector<std::string> hidden;
  // "DRIVE#vssK": that snapshot's row alone.
  std::string drive;
  uint32_t snapshot = 0;
  if (splitShadowCopySuffix(path, drive, snapshot)) {
    kv::OsError e;
    std::shared_ptr<ByteSource> source = openDriveSource(drive, e);
    if (!source) {
      error = e.text();
      return false;
    }
    if (!describeShadowCopies(drive, source, readMountInfo(), rows, hidden, snapshot)) {
      // The path is cut from the front of the message, leaving only the reason: "disk.img#vss2:
      // reason" becomes "reason". The last note is the one used.
      const std::string prefix = path + ": ";
      error = hidden.empty() ? std::string("the shadow copy cannot be read") : hidden.back();
      if (error.rfind(prefix, 0) == 0) error.erase(0, prefix.size());
    }
    return !rows.empty();
  }
  struct stat st {};
  const bool block = ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  // Mounts are read only for a block device; an image is described with an empty list.
  const std::vector<MountEntry> mounts = block ? readMountInfo() : std::vector<MountEntry>{};
  // One path may expand to several names. A name that fails does not stop the others, and its
  // error survives only if no row at all was obtained.
  for (const std::string& name : expandDriveString(path)) {
    DriveRow row;
    kv::OsError e;
    // A device (opened without asking for access), an image or a partition of
    // one; the volume's snapshots follow its row.
    std::shared_ptr<ByteSource> source;
    bool ok = false;
    if (block) {
      ok = describeVolume(name, mounts, row, e);
      // A second open supplies the bytes for the snapshot search. If it fails, the volume's row
      // stays and only its snapshots are missing.
      kv::OsError ignored;
      if (ok) source = openFileSource(name, ignored);
    } else if ((source = openDriveSource(name, e))) {
      std::unique_ptr<Volume> volume = openVolumeOn(source, e);
      ok = volume && describeOpenVolume(name, *volume, mounts, row, e);
    }
    if (ok) {
      rows.push_back(std::move(row));
      // Runs after the volume's own row is stored, so the snapshots come right below it.
      if (source) describeShadowCopies(name, source, mounts, rows, hidden);
    } else {
      error = e.text();
      ZV_DLOG("%s: %s ", name, error);
    }
  }
  if (notes) notes->insert(notes->end(), hidden.begin(), hidden.end());
  if (!rows.empty()) error.clear();
  return !rows.empty();
}

// Builds the descriptor around a reference to state, so it must not be used after state is gone.
kvui::DialogDesc driveListDesc(DriveListState& state) {
  kvui::DialogDesc d;
  d.name = kDriveListDialog.name;
  d.title = "検索対象ドライブ一覧";
  d.help =
      "ファイル検索対象のドライブ一覧が表示されます。\n検索対象にしたいドライブをチェックして「再読み込み」を押すと"
      "そのドライブからファイル情報を読み取ります。１つもチェックしないと強調表示されているドライブが対象になります。";
  d.rect = state.source.rect;
  d.flags = kvui::kDlgResizable;
  // Wide enough for every column at its default width: on Linux the drive names
  // (mount points) and volume names (device and image paths) are paths.
  d.width = 1200;
  d.height = 360;
  kvui::ControlDesc list{ControlKind::ListView, IDDV_DRIVE};
  // Columns are added in table order, which makes the view's column number the index that
  // driveCellText and compareDriveRows expect.
  for (const DriveColumn& c : kDriveColumnTable)
    list.columns.push_back({c.header, c.width, c.rightAligned ? kvui::Align::Right : kvui::Align::Left});
  list.listFlags = kvui::kListCheckBoxes | kvui::kListCopyAll | kvui::kListSortMark | kvui::kListElideMiddle;
  list.headerName = "DriveList";
  d.controls = {
      list,
      {ControlKind::RowBegin},
      {ControlKind::Button, IDDB_DriveAllSelect, "全部選択"},
      {ControlKind::Button, IDDB_DriveAllUnselect, "全部解除"},
      {ControlKind::Button, IDDB_DriveAddImage, "イメージを追加…"},
      {ControlKind::Label, IDDS_DriveSelect, "[  ]", kvui::kCtlStretch},
      {ControlKind::RowEnd},
  };
  d.bottom = {
      {ControlKind::CheckBox, IDDT_DriveParallelLoad, "並列読み込み"},
      {ControlKind::Spacer},
      {ControlKind::DefaultButton, kvui::kIdOk, "再読み込み"},
      {ControlKind::Button, kvui::kIdCancel, "キャンセル"},
  };
  d.proc = [&state](kvui::Dialog& dialog, const kvui::Event& e) { return DriveDlgProc(state, dialog, e); };
  return d;
}

bool DriveList(kvui::Dialog& owner, std::vector<std::string>& result, const DriveListSource& source) {
  DriveListState state;
  state.result = &result;
  state.source = source;
  result.clear();
  const int r = owner.runModal(driveListDesc(state));
  // Only the OK command ends the dialog with 1 here; any other result leaves the vector empty. It
  // can also be empty after OK, when nothing is checked or focused.
  if (r != 1) result.clear();
  return r == 1;
}

}  // namespace zv
