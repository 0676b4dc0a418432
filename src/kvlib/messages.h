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
// the "NAME=text" format ("\n" escapes a line break; lines starting with '#' are
// comments). Files that cannot be read are skipped. May be called again; the last
// definition of a name wins.
void loadMessageTable(const MessageId* table, const std::string* files, size_t fileCount);
void freeMessageTable();

std::string getDMSG(int number, const char* builtin);

}  // namespace kv
