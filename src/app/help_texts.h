// Help texts of the controls: the built-in keyword table "*dialogid*", which the
// user file "zvFSPreDef.ini" may replace, and the template "!zvFSPreDef.ini" that
// "-DI" writes.
//
// Both files share one format, UTF-16LE with a byte-order mark and CRLF line ends
// when written; read also as UTF-8:
//   [*dialogid*]
//   MFTList.IDDB_OPTION<tabs>text          the key: dialog name, '.', control name
//   .IDDB_VERSION<tabs>text                a leading '.': the dialog of the key above
//   IDDP_X<tabs>text                       no dialog name
//   <4 tabs>more text                      a continuation: the next line of the text
// In a text "\t" at the start stands for a tab and "\\" for a backslash.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct HelpEntry {
  std::string control;  // control ID name
  std::string text;     // lines separated by "\n"
  std::string dialog;   // dialog name, may be empty
};

struct KeywordTable {
  std::string name;  // "*dialogid*"
  std::vector<HelpEntry> entries;
};

const std::vector<HelpEntry>& builtinHelpTable();

// The keyword tables: on the first call the built-in table, replaced by the tables
// that "zvFSPreDef.ini" in baseFolder defines. Later calls return the same list.
const std::vector<KeywordTable>& getBuiltinKeywordTable(const std::string& baseFolder);

// Reads keyword tables from a file into tables (a table the file defines replaces
// the one of that name). Damaged lines are logged with file and line.
void loadKeywordTableList(const std::string& path, std::vector<KeywordTable>& tables);

// The help text of a control of a dialog ("*dialogid*" table), or none.
std::optional<std::string> getMacroHelp(const std::vector<KeywordTable>& tables, std::string_view control,
                                        std::string_view dialog);

// The template's bytes, and writing them to path (false when it cannot be written).
std::string preDefFileBytes(const std::vector<KeywordTable>& tables);
bool createPreDefFile(const std::string& path, const std::vector<KeywordTable>& tables);

}  // namespace zv
