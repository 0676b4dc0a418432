/*
 * Shows the extension table in a sortable list and turns the extension a user picks into a search
 * word. extUsageDialogDesc binds the dialog to the caller's ExtUsageDialog, whose table is sorted
 * in place and read by the cells on demand. The caller fills the table, runs the dialog, checks
 * chosen and then hands choice to extensionQuery.
 */
#include "filelist/ext_usage_dialog.h"

#include "filelist/cell_text.h"
#include "kvlib/text.h"

namespace zv {

namespace {

std::string groupedText(uint64_t v) {
  char16_t digits[32];
  // formatGrouped returns the length, so no terminator is needed. A 64-bit number has at most 20
  // digits, which leaves 12 of the 32 units for separators.
  return kv::toUtf8(std::u16string_view(digits, formatGrouped(v, digits, 32)));
}

}  // namespace

std::string extensionQuery(const std::u16string& ext) {
  std::string name = kv::toUtf8(ext);
  bool quote = false;
  for (char c : name) quote = quote || c == ' ' || c == '|' || c == ';' || c == '*' || c == '?' || c == '!' || c == ':';
  // A quote cannot be written inside quotes: such an extension is cut there.
  const size_t q = name.find('"');
  // The need for quotes was decided on the whole name before this cut: a b"c becomes ext:"a b".
  if (q != std::string::npos) name.resize(q);
  return "ext:" + (quote ? "\"" + name + "\"" : name);
}

kvui::DialogDesc extUsageDialogDesc(ExtUsageDialog& state) {
  kvui::DialogDesc d;
  d.name = kExtUsageDialog.name;
  d.title = "拡張子別";
  d.help =
      "一覧のファイルを拡張子ごとに集計します。\n見出しのクリックで並べ替え、ダブルクリックでその拡張子を検索ファイル名に入れます。";
  d.flags = kvui::kDlgResizable;
  d.width = 560;
  d.height = 480;
  kvui::ControlDesc list{kvui::ControlKind::ListView, IDDV_ExtUsage};
  const int widths[4] = {140, 100, 140, 140};
  for (int c = 0; c < 4; ++c)
    list.columns.push_back({kExtUsageHeaders[c], widths[c], c == 0 ? kvui::Align::Left : kvui::Align::Right});
  list.listFlags = kvui::kListCopyAll | kvui::kListSortMark;
  list.headerName = "ExtUsage";
  d.controls = {list};
  d.bottom = {{kvui::ControlKind::Button, kvui::kIdOk, "閉じる"}};
  // The state is held by reference and must outlive the dialog.
  d.proc = [&state](kvui::Dialog& dialog, const kvui::Event& e) { return ExtUsageDlgProc(state, dialog, e); };
  return d;
}

bool ExtUsageDlgProc(ExtUsageDialog& s, kvui::Dialog& d, const kvui::Event& e) {
  kvui::ListView* list = d.list(IDDV_ExtUsage);
  switch (e.kind) {
    case kvui::EventKind::Init:
      if (!list) return true;
      sortExtUsage(s.table, s.sortColumn, s.descending);
      // Reads s.table at each call, so a new sort order needs only invalidate and no new item
      // count.
      list->setCellText([&s](int64_t row, int column, std::string& out) {
        if (row < 0 || size_t(row) >= s.table.size()) return;
        const ExtUsage& u = s.table[size_t(row)];
        switch (column) {
          case 0: out = kv::toUtf8(u.ext); break;
          case 1: out = groupedText(u.files); break;
          case 2: out = groupedText(u.size); break;
          case 3: out = groupedText(u.allocated); break;
          default: break;
        }
      });
      list->setItemCount(int64_t(s.table.size()));
      list->header().setSort(s.sortColumn, s.descending);
      list->showSortMark();
      if (!s.table.empty()) list->setFocusedRow(0);
      return true;
    case kvui::EventKind::List:
      if (e.id != IDDV_ExtUsage || !list) return false;
      if (e.code == kvui::kListColumnClick && e.column >= 0 && e.column < 4) {
        // A new column starts with the order it is read in (numbers largest first);
        // the same column again turns the order round.
        if (e.column == s.sortColumn) s.descending = !s.descending;
        else s.descending = e.column != 0;
        // Set only after the old column has been compared. From size descending, a click on column
        // 2 gives ascending, then one on column 0 gives A..Z, then one on column 3 gives largest
        // first.
        s.sortColumn = e.column;
        sortExtUsage(s.table, s.sortColumn, s.descending);
        list->header().setSort(s.sortColumn, s.descending);
        list->showSortMark();
        list->invalidate();
        return true;
      }
      if (e.code == kvui::kListDoubleClick && e.row >= 0 && size_t(e.row) < s.table.size()) {
        // Closing with the button leaves chosen false, by which the caller tells a pick from a
        // dismissal.
        s.chosen = true;
        s.choice = s.table[size_t(e.row)].ext;
        d.end(1);
        return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace zv
