// A settings table: one row per key of a settings record, naming the key, its
// type, the field it lives in, its limits and the dialog control bound to it. The
// same table moves the values between the profile and the record, and lets the
// dialog library show and store the bound check boxes.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "kvlib/profile.h"
#include "kvlib/rect.h"

namespace kv {

enum class ModeType : uint8_t { Flag = 1, Int = 4, Rect = 9 };

inline constexpr int kNoControl = 0xFFFF;

struct ModeItem {
  int controlId = kNoControl;  // dialog control bound to the key, kNoControl for none
  ModeType type = ModeType::Flag;
  void* field = nullptr;  // bool*, int32_t* or Rect* by type
  // Int: low 16 bits the least, high 16 bits the greatest value accepted (0: any).
  uint32_t limit = 0;
  const char* key = nullptr;
};

using ModeTable = std::vector<ModeItem>;

// Text form in the profile: a flag "0" or "1", an integer in decimal, a rectangle
// as four integers "left,top,right,bottom".
//
// Keys present in section overwrite their fields; a value that does not parse, is
// out of its limits or out of int, or a rectangle that is inverted, leaves the field
// as it was and gets a debug-log line with the file and line.
void readModeProfile(const Profile& profile, std::string_view section, const ModeTable& table);
void writeModeProfile(Profile& profile, std::string_view section, const ModeTable& table);

// The row bound to controlId, or null.
const ModeItem* findBoundItem(const ModeTable& table, int controlId);

// Parsers shared with the other text tables: a whole decimal int32 (optional sign,
// surrounding blanks), and a list of them separated by commas.
bool parseInt32(std::string_view text, int32_t& value);
bool parseIntList(std::string_view text, std::vector<int32_t>& values, size_t maxCount);

}  // namespace kv
