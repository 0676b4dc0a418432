/*
 * Turns a row index of the file list into an action: a menu command, opening in the desktop,
 * copied text or a narrower list. contextMenu, activateRow and restrictToRowDirectory resolve the
 * index through rowTarget, which checks it and gathers the volume, mount point and path the action
 * needs. Desktop actions then go through runVerb; restrictions go through restrictToRow, which
 * only schedules the rebuild. copyFullPaths walks the selection by itself. An empty mount point
 * means unmounted throughout and decides between the desktop's programs and the window's own
 * answers.
 */
#include "filelist/context_menu.h"

#include <sys/stat.h>

#include <algorithm>

#include "filelist/cell_text.h"
#include "filelist/file_list_window.h"
#include "filelist/properties_window.h"
#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "kvlib/text.h"
#include "kvlib/ui/desktop_actions.h"
#include "volume/mountinfo.h"

namespace zv {

namespace {

// The mount table is searched by device number, and stat follows links, so a link to a block
// device finds its mount too. An image file, or a path that stat cannot reach, gives "", which
// callers take as not mounted.
std::string defaultMountPoint(const VolumeInfo& slot) {
  struct stat st {};
  const std::string& dev = slot.devicePath.empty() ? slot.volumeName : slot.devicePath;
  if (::stat(dev.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  return mountPointOf(st.st_rdev, readMountInfo());
}

// A row the menu, Enter and the copies act on, with what they need of it.
struct RowTarget {
  DecodedRow dr{};
  const VolumeInfo* slot = nullptr;
  std::string mount;  // "" when the volume is not mounted
  RowPath path;
  bool stream = false;
};

// Returns false and leaves t untouched when r is outside the rows or validRow rejects the row; the
// checks come first because the decoded slot then indexes the catalogue. t.slot points into
// w.catalogue, so t must not be kept across a reload.
bool rowTarget(FileListWindow& w, int64_t r, RowTarget& t) {
  const std::vector<ListRow>& rows = w.list.rows;
  if (r < 0 || size_t(r) >= rows.size() || !validRow(rows[size_t(r)], w.catalogue)) return false;
  t.dr = decodeRow(rows[size_t(r)]);
  t.slot = &w.catalogue[t.dr.slot];
  t.mount = w.services.mountPoint ? w.services.mountPoint(*t.slot) : defaultMountPoint(*t.slot);
  t.path = rowPath(rows, size_t(r), w.catalogue);
  t.stream = t.dr.sub >= 0 && isStream(rowEntry(t.dr.slot, t.dr.record, t.dr.sub, w.catalogue));
  return true;
}

// The desktop's action on a path; failures show the error box, which names the path.
void runVerb(FileListWindow& w, kvui::Dialog& d, DesktopVerb verb, const std::string& path, bool isDir,
             std::function<void(bool, const std::string&)> done = {}) {
  // Holds done by value, since the answer may arrive after runVerb has returned. A caller that
  // passes done takes over failures as well, and the error box is then not shown.
  auto report = [done](bool ok, const std::string& error) {
    if (done) done(ok, error);
    else if (!ok) kv::errorMessageBox(kv::OsError::none(), error);
  };
  if (w.services.shellVerb) {
    w.services.shellVerb(d, verb, path, isDir, report);
    return;
  }
  const kvui::ShellVerb v = verb == DesktopVerb::Properties ? kvui::ShellVerb::Properties
                            : verb == DesktopVerb::Explore  ? kvui::ShellVerb::Explore
                                                            : kvui::ShellVerb::Open;
  kvui::runShellVerb(v, path, isDir, [report](const kvui::ShellVerbOutcome& o) { report(o.ok, o.error); });
}

// r and t must describe the same row: the property lines come from the row at r, the full path and
// the record times from t.
void showOwnProperties(FileListWindow& w, kvui::Dialog& d, int64_t r, const RowTarget& t) {
  const RecordTimes times = w.services.recordTimes
                                ? w.services.recordTimes(*t.slot, t.dr.record)
                                : readRecordTimes(t.slot->devicePath.empty() ? t.slot->volumeName : t.slot->devicePath,
                                                  t.dr.record);
  const std::string full = fullRowPath(t.path, t.mount, t.slot->volumeName);
  d.runModal(propertiesWindowDesc(propertyLines(w.list.rows[size_t(r)], w.catalogue, full, times)));
}

// Properties: the file manager's for an item of a mounted volume (a stream's file:
// the stream itself is no path a file manager knows), the window's own when the
// volume is not mounted or no file manager shows them.
void showProperties(FileListWindow& w, kvui::Dialog& d, int64_t r, const RowTarget& t) {
  if (t.mount.empty()) {
    showOwnProperties(w, d, r, t);
    return;
  }
  const std::string file = joinCataloguePath(t.path, false);
  ZV_DLOG("file=%s ", file);
  // The row may be gone when the answer comes (a rebuild, a reload): look it up again.
  const ListRow row = w.list.rows[size_t(r)];
  // The lambda keeps a copy of the row and not t, whose path and mount belong to the moment of the
  // click; rowTarget resolves them afresh. A row that is no longer listed shows nothing. w and d
  // are held by reference and must outlive the answer.
  runVerb(w, d, DesktopVerb::Properties, kvui::desktopPath(t.mount, file), t.path.isDirectory,
          [&w, &d, row](bool ok, const std::string& error) {
            if (ok) return;
            ZV_DLOG("properties: %s ", error);
            const auto it = std::find(w.list.rows.begin(), w.list.rows.end(), row);
            RowTarget again;
            if (it != w.list.rows.end() && rowTarget(w, it - w.list.rows.begin(), again))
              showOwnProperties(w, d, it - w.list.rows.begin(), again);
          });
}

// Callers have checked that the volume is mounted and that the row is neither a directory nor a
// stream.
void openFile(FileListWindow& w, kvui::Dialog& d, const RowTarget& t) {
  runVerb(w, d, DesktopVerb::Open, kvui::desktopPath(t.mount, joinCataloguePath(t.path, false)), false);
}

void restrictToRow(FileListWindow& w, const RowTarget& t) {
  const MftEntry& e = shownEntry(t.dr, w.catalogue);
  SearchState& st = w.list.search;
  // A directory restricts to itself, another entry to its parent: a directory with record 40 and a
  // file whose parentRecord is 40 both give 40. The volume is set along with it, as record numbers
  // count per volume.
  st.restrictDir = (e.flags & ENTRY_DIRECTORY) ? int64_t(t.dr.record) : int64_t(e.parentRecord);
  st.restrictVolume = t.dr.slot;
  scheduleRebuild(w);
}

}  // namespace

const kvui::MenuType& fileListMenuType() {
  static const kvui::MenuType type{"MFTMenu", {ZV_MFT_MENU_COMMANDS(KVUI_MENU_COMMAND)}};
  return type;
}

void restrictToRowDirectory(FileListWindow& w, int64_t r) {
  RowTarget t;
  if (rowTarget(w, r, t)) restrictToRow(w, t);
}

void contextMenu(FileListWindow& w, kvui::Dialog& d, int64_t r) {
  RowTarget t;
  if (!rowTarget(w, r, t)) return;
  const bool mounted = !t.mount.empty();
  const kvui::Menu* fromFile = w.services.contextMenu ? w.services.contextMenu() : nullptr;
  if (!fromFile) {
    ZV_DLOG("error menu1 ");
    return;
  }
  // A copy, because the enabled flags differ from row to row while the services' menu is shared
  // and const.
  kvui::Menu menu = *fromFile;
  for (kvui::MenuItem& item : menu.items) {
    // The folder and the file exist as paths only on a mounted volume; a stream or
    // a directory is no file to open.
    if (item.command == ExplorerDirectory) item.enabled = mounted;
    if (item.command == OpenFile) item.enabled = mounted && !t.stream && !t.path.isDirectory;
  }
  const int cmd = d.popupMenu(menu);
  ZV_DLOG("ret=%d ", cmd);
  switch (cmd) {
    case PropertyFile: showProperties(w, d, r, t); break;
    case ExplorerDirectory: {
      if (!mounted) break;
      ZV_DLOG("dir=%s ", t.path.directory);
      const std::string target = t.path.isDirectory ? joinCataloguePath(t.path, false) : t.path.directory;
      runVerb(w, d, DesktopVerb::Explore, kvui::desktopPath(t.mount, target), true);
      break;
    }
    case OpenFile:
      // The tests that grey the item are repeated, so the command keeps to them whatever id the
      // popup returns.
      if (mounted && !t.stream && !t.path.isDirectory) openFile(w, d, t);
      break;
    case CopyPath: d.setClipboardText(fullRowPath(t.path, t.mount, t.slot->volumeName)); break;
    case CopyName: d.setClipboardText(t.path.name); break;
    case ThisDirOnly: restrictToRow(w, t); break;
    default: break;
  }
}

void activateRow(FileListWindow& w, kvui::Dialog& d, int64_t r) {
  RowTarget t;
  if (!rowTarget(w, r, t)) return;
  if (!t.mount.empty() && !t.stream && !t.path.isDirectory) openFile(w, d, t);
  else restrictToRow(w, t);
}

void copyFullPaths(FileListWindow& w, kvui::Dialog& d) {
  kvui::ListView* list = d.list(IDDV_MFT);
  if (!list) return;
  std::string text;
  std::vector<std::string> mounts(kVolumeSlots);
  // Kept apart from mounts because "" is a real answer: an unmounted volume is then not looked up
  // again for each of its rows.
  std::vector<bool> known(kVolumeSlots, false);
  // A range includes its last row; the loop also ends at the last list row if a range reaches
  // further.
  for (const auto& [first, last] : list->selectedRanges())
    for (int64_t r = first; r <= last && size_t(r) < w.list.rows.size(); ++r) {
      const ListRow& row = w.list.rows[size_t(r)];
      if (!validRow(row, w.catalogue)) continue;
      const DecodedRow dr = decodeRow(row);
      const VolumeInfo& slot = w.catalogue[dr.slot];
      if (!known[size_t(dr.slot)]) {  // one look at the mount table per volume
        mounts[size_t(dr.slot)] = w.services.mountPoint ? w.services.mountPoint(slot) : defaultMountPoint(slot);
        known[size_t(dr.slot)] = true;
      }
      text += fullRowPath(rowPath(w.list.rows, size_t(r), w.catalogue), mounts[size_t(dr.slot)], slot.volumeName);
      text += '\n';
    }
  if (!text.empty()) d.setClipboardText(text);
}

std::string fullRowPath(const RowPath& p, const std::string& mountPoint, const std::string& volumeName) {
  const std::string inside = joinCataloguePath(p, true);
  return mountPoint.empty() ? volumeName + inside : kvui::desktopPath(mountPoint, inside);
}

// An index or row that fails the checks gives the root directory with an empty name, so a caller
// that must tell the difference checks first, as rowTarget and copyFullPaths do.
RowPath rowPath(const std::vector<ListRow>& rows, size_t row, const VolumeInfo* slots) {
  RowPath p;
  p.directory.push_back('\\');  // (an assignment of "\\" trips GCC 12's false -Wrestrict here)
  if (row >= rows.size() || !validRow(rows[row], slots)) return p;
  const ListRow& lr = rows[row];
  const DecodedRow dr = decodeRow(lr);
  const MftEntry& e = shownEntry(dr, slots);
  if (const MftEntry* parent = parentOf(e, slots[dr.slot]); parent && parent->dirPath && parent->dirPath[0])
    p.directory = kv::toUtf8(parent->dirPath);
  char16_t buffer[kCellBufferSize];
  p.name = kv::toUtf8(cellText(lr, kColName, slots, buffer, kCellBufferSize));
  // "a.txt:s" gives 5; a name without ':' gives npos, which joinCataloguePath takes as nothing to
  // cut.
  p.streamPos = p.name.find(':');
  p.isDirectory = (e.flags & ENTRY_DIRECTORY) != 0;
  return p;
}

std::string joinCataloguePath(const RowPath& p, bool withStream) {
  std::string out = p.directory;
  // Directory "\docs" with name "a.txt:s" and streamPos 5 gives "\docs\a.txt" without the stream
  // and "\docs\a.txt:s" with it. The root already ends in the separator, so it gives "\a.txt".
  if (out.empty() || out.back() != '\\') out += '\\';
  out += withStream || p.streamPos == std::string::npos ? p.name : p.name.substr(0, p.streamPos);
  return out;
}

}  // namespace zv
