#include "kvlib/ui/dialog_table.h"

#include <algorithm>

#include "kvlib/debuglog.h"
#include "kvlib/text.h"
#include "kvlib/textfile.h"

namespace kvui {

std::vector<IdName> buildIdTable(std::span<const DialogIds> dialogs) {
  std::vector<IdName> table(std::begin(kCommonIdNames), std::end(kCommonIdNames));
  for (const DialogIds& d : dialogs) table.insert(table.end(), d.ids.begin(), d.ids.end());
  return table;
}

std::vector<DialogRange> buildDialogRanges(std::span<const DialogIds> dialogs) {
  auto range = [](const char* name, std::span<const IdName> ids, uint8_t flag) {
    DialogRange r{name, ids.empty() ? 0 : ids.front().id, ids.empty() ? -1 : ids.front().id, flag};
    for (const IdName& row : ids) {
      r.first = std::min(r.first, row.id);
      r.last = std::max(r.last, row.id);
    }
    return r;
  };
  std::vector<DialogRange> ranges{range("global", kCommonIdNames, 0)};
  for (const DialogIds& d : dialogs) ranges.push_back(range(d.name, d.ids, d.flag));
  return ranges;
}

const char* idName(const std::vector<IdName>& ids, int id) {
  for (const IdName& row : ids)
    if (row.id == id) return row.name;
  return nullptr;
}

int idNumber(const std::vector<IdName>& ids, std::string_view name) {
  for (const IdName& row : ids)
    if (name == row.name) return row.id;
  return -1;
}

bool DialogTable::load(const std::string& path, const std::vector<IdName>& ids,
                       const std::vector<DialogRange>& dialogs) {
  // Clearing comes before the read, so a failed load leaves the table empty instead of holding the
  // entries of an earlier file.
  titles_.clear();
  labels_.clear();
  std::vector<kv::TextLine> lines;
  if (!kv::readTextTable(path, lines)) return false;
  // The "global" range admits shared controls in every known section. Without such a row the
  // pointer stays null and only the dialog's own range counts.
  const DialogRange* global = nullptr;
  for (const DialogRange& d : dialogs)
    if (std::string_view(d.name) == "global") global = &d;
  const DialogRange* current = nullptr;
  for (const kv::TextLine& l : lines) {
    const std::string_view line = kv::ttrim_spacetab(std::string_view(l.text));
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // Reset before the search, so the lines under an unknown header are skipped and not credited
      // to the previous dialog.
      current = nullptr;
      const size_t close = line.find(']');
      const std::string_view name = close == std::string_view::npos ? std::string_view{} : line.substr(1, close - 1);
      for (const DialogRange& d : dialogs)
        if (name == d.name) current = &d;
      if (!current) ZV_DLOG("dialog file %s line %d: unknown dialog %s, ignored", path, l.number, std::string(name));
      continue;
    }
    if (!current) continue;  // inside an unknown dialog (already logged) or before any
    // Only the first '=' splits the line, so a value may contain more of them: "title=a=b" gives
    // the title "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ZV_DLOG("dialog file %s line %d: no '='", path, l.number);
      continue;
    }
    const std::string key(kv::ttrim_spacetab(line.substr(0, eq)));
    std::string value(kv::ttrim_spacetab(line.substr(eq + 1)));
    // Tested before the ID lookup, so "title" means the window title even if a control has that
    // name.
    if (key == "title") {
      // emplace leaves an existing entry alone, so the first title wins, also when the same
      // dialog's section appears twice in the file.
      if (!titles_.emplace(current->name, std::move(value)).second)
        ZV_DLOG("dialog file %s line %d: title given again, ignored", path, l.number);
      continue;
    }
    const int id = idNumber(ids, key);
    if (id < 0) {
      ZV_DLOG("dialog file %s line %d: unknown control %s, ignored", path, l.number, key);
      continue;
    }
    const bool inRange = (id >= current->first && id <= current->last) ||
                         (global && id >= global->first && id <= global->last);
    if (!inRange) {
      ZV_DLOG("dialog file %s line %d: %s (%d) is outside the IDs of %s, ignored", path, l.number, key, id,
              current->name);
      continue;
    }
    // The dialog name is part of the key, so a control from the global range can carry a different
    // label in each dialog.
    if (!labels_.emplace(std::make_pair(std::string(current->name), id), std::move(value)).second)
      ZV_DLOG("dialog file %s line %d: %s given again, ignored", path, l.number, key);
  }
  return true;
}

std::optional<std::string> DialogTable::title(std::string_view dialog) const {
  const auto it = titles_.find(dialog);
  if (it == titles_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> DialogTable::label(std::string_view dialog, int id) const {
  const auto it = labels_.find({std::string(dialog), id});
  if (it == labels_.end()) return std::nullopt;
  return it->second;
}

// ID 0 is shared by layout items and fixed texts, so it can't select one control and is passed
// over. An entry with nothing after '=' is still an entry: it replaces the built-in text with an
// empty one.
void DialogTable::apply(DialogDesc& desc) const {
  if (auto t = title(desc.name)) desc.title = *t;
  for (auto* group : {&desc.controls, &desc.bottom})
    for (ControlDesc& c : *group)
      if (c.id != 0)
        if (auto l = label(desc.name, c.id)) c.label = *l;
}

}  // namespace kvui
