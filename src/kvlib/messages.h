// Message texts by number: the loaded message files' text when they define the
// number, else the built-in text. Texts are UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace kv {

struct MessageId {
  int number;
  const char* name;  // the name the message files use, e.g. "ZV_LoadMFT"
};

// Binds numbers to names (table ended by {0, nullptr}) and reads message files in
// the "NAME=text" format, UTF-8 with or without a byte-order mark, LF or CRLF:
//   - blank lines and lines whose first non-blank character is '#' are comments;
//   - the name is trimmed of spaces and tabs, the text after '=' is kept as it is;
//   - in the text "\n" is a line break, "\t" a tab, "\\" a backslash;
//   - names not in the table are ignored; bytes that are not UTF-8 become U+FFFD.
// Files that cannot be read, that are not regular files or larger than 4 MiB are
// skipped. May be called again; the last definition of a name wins. getDMSG may be
// called from any thread at any time.
void loadMessageTable(const MessageId* table, const std::string* files, size_t fileCount);
void freeMessageTable();

std::string getDMSG(int number, const char* builtin);

}  // namespace kv
