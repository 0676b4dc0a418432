// The program's ID table and dialog table, and the dialog table file that
// overrides titles and labels of the built-in descriptors.
//
// File format (UTF-8, or UTF-16 with a byte-order mark):
//   # comment
//   [Option]                          a dialog, by its name in the dialog table
//   title=オプション                  the window title
//   IDDT_MFTExcludeSys=管理用…を除外   the label of a control, by its ID name
// A control must belong to the dialog: its ID lies in the dialog's range or in the
// "global" range. Unknown dialogs, unknown names, IDs outside the range, duplicated
// keys and lines without '=' get a debug-log line with file and line and are ignored.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/ui/control_ids.h"
#include "kvlib/ui/descriptor.h"

namespace kvui {

struct DialogRange {
  const char* name;
  int first, last;
  uint8_t flag;
};

class DialogTable {
 public:
  // False when the file cannot be read (the descriptors then stay as built in).
  bool load(const std::string& path, const std::vector<IdName>& ids, const std::vector<DialogRange>& dialogs);
  std::optional<std::string> title(std::string_view dialog) const;
  std::optional<std::string> label(std::string_view dialog, int id) const;
  // The descriptor with the file's title and labels applied.
  void apply(DialogDesc& desc) const;
  bool empty() const { return titles_.empty() && labels_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> titles_;
  std::map<std::pair<std::string, int>, std::string> labels_;
};

// The ID table of the dialogs: the common IDs, then each dialog's own, in order.
std::vector<IdName> buildIdTable(std::span<const DialogIds> dialogs);
// Their dialog table: "global" over the common IDs, then each dialog from its
// lowest to its highest own ID, with its flag.
std::vector<DialogRange> buildDialogRanges(std::span<const DialogIds> dialogs);

// The name of an ID (the first row with that number), or null.
const char* idName(const std::vector<IdName>& ids, int id);
// The number of a name, or -1.
int idNumber(const std::vector<IdName>& ids, std::string_view name);

}  // namespace kvui
