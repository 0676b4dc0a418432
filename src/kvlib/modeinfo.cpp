/*
 * Moves settings between a profile's text values and the typed fields that a table's rows point
 * to. Reading parses and checks a value completely before storing it, so a rejected value leaves
 * its field alone. Writing produces the same text forms that the parsers here accept.
 */
#include "kvlib/modeinfo.h"

#include <climits>
#include <string>

#include "kvlib/debuglog.h"
#include "kvlib/text.h"

namespace kv {

namespace {

std::string rectText(const Rect& r) {
  return std::to_string(r.left) + ',' + std::to_string(r.top) + ',' + std::to_string(r.right) + ',' +
         std::to_string(r.bottom);
}

}  // namespace

bool parseInt32(std::string_view text, int32_t& value) {
  text = ttrim_spacetab(text);
  if (text.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // The bound admits 2147483648 so that "-2147483648" can be parsed; without a minus sign that
    // number fails the range check below. Stopping here also keeps v from overflowing on long
    // digit strings.
    if (v > int64_t(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// An empty item fails in parseInt32, so "", "1,,2" and "1,2," are all rejected. After a failure,
// values still holds the items parsed before it.
bool parseIntList(std::string_view text, std::vector<int32_t>& values, size_t maxCount) {
  values.clear();
  while (true) {
    const size_t comma = text.find(',');
    int32_t v;
    if (!parseInt32(text.substr(0, comma), v) || values.size() >= maxCount) return false;
    values.push_back(v);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

void readModeProfile(const Profile& profile, std::string_view section, const ModeTable& table) {
  for (const ModeItem& item : table) {
    if (!item.key || !item.field) continue;
    const std::optional<std::string> value = profile.get(section, item.key);
    // An absent key is not an error: the field keeps its value and nothing is logged.
    if (!value) continue;
    auto bad = [&](const char* why) {
      ZV_DLOG("profile %s line %d: %s=%s %s, default kept", profile.path(), profile.lineOf(section, item.key), item.key,
              *value, why);
    };
    int32_t v = 0;
    switch (item.type) {
      case ModeType::Flag:
        if (!parseInt32(*value, v) || v < 0 || v > 1) {
          bad("is not 0 or 1");
          break;
        }
        *static_cast<bool*>(item.field) = v != 0;
        break;
      case ModeType::Int: {
        if (!parseInt32(*value, v)) {
          bad("is not an integer");
          break;
        }
        // A limit of 0x00640001 accepts 1 to 100. Both bounds are unsigned 16-bit halves, so a row
        // with a nonzero limit cannot accept a negative value.
        const int32_t low = int32_t(item.limit & 0xFFFF), high = int32_t(item.limit >> 16);
        if (item.limit != 0 && (v < low || v > high)) {
          bad("is out of range");
          break;
        }
        *static_cast<int32_t*>(item.field) = v;
        break;
      }
      case ModeType::Rect: {
        std::vector<int32_t> n;
        // The cap of 4 rejects a fifth number and the size test rejects fewer than four, so the
        // indexing below stays in range.
        if (!parseIntList(*value, n, 4) || n.size() != 4) {
          bad("is not four integers");
          break;
        }
        const Rect r{n[0], n[1], n[2], n[3]};
        // A rectangle for which empty() holds is stored without the edge test.
        if (!r.empty() && (r.right <= r.left || r.bottom <= r.top)) {
          bad("is an inverted or empty rectangle");
          break;
        }
        *static_cast<Rect*>(item.field) = r;
        break;
      }
    }
  }
}

void writeModeProfile(Profile& profile, std::string_view section, const ModeTable& table) {
  for (const ModeItem& item : table) {
    // The same rows are skipped as in reading, though findBoundItem can still return them by their
    // control.
    if (!item.key || !item.field) continue;
    switch (item.type) {
      case ModeType::Flag: profile.set(section, item.key, *static_cast<bool*>(item.field) ? "1" : "0"); break;
      case ModeType::Int: profile.set(section, item.key, std::to_string(*static_cast<int32_t*>(item.field))); break;
      case ModeType::Rect: profile.set(section, item.key, rectText(*static_cast<Rect*>(item.field))); break;
    }
  }
}

const ModeItem* findBoundItem(const ModeTable& table, int controlId) {
  // Unbound rows carry kNoControl themselves, so without this test the first of them would match.
  // When several rows share a control, the first one wins.
  if (controlId == kNoControl) return nullptr;
  for (const ModeItem& item : table)
    if (item.controlId == controlId) return &item;
  return nullptr;
}

}  // namespace kv
