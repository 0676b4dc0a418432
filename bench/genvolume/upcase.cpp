/*
 * Builds the 65536-entry upcase table on first use and maps names through it, so that they can be
 * ordered as plain UTF-16 code units. collateUpcased does no mapping of its own: both names must
 * have gone through upcased first.
 */
#include "genvolume/upcase.h"

#include <clocale>
#include <cwctype>
#include <memory>

namespace zv::genvolume {

namespace {
std::unique_ptr<std::array<char16_t, 65536>> buildTable() {
  auto t = std::make_unique<std::array<char16_t, 65536>>();
  // towupper follows LC_CTYPE; C.UTF-8 has the full Unicode simple case mapping.
  // Without it only ASCII is mapped, which still gives a consistent volume.
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  // Copied because the next setlocale call may overwrite the string behind the pointer.
  const std::string saved = old ? old : "C";
  const bool unicode = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  for (uint32_t c = 0; c < 65536; ++c) {
    uint32_t u = c;
    if (c >= 0xD800 && c <= 0xDFFF) {
      u = c;
    } else if (unicode) {
      u = static_cast<uint32_t>(std::towupper(static_cast<wint_t>(c)));
      if (u > 0xFFFF) u = c;
    } else if (c >= 'a' && c <= 'z') {
      u = c - 32;
    }
    (*t)[c] = static_cast<char16_t>(u);
  }
  // The locale belongs to the whole process, so the caller's setting is put back. Trigger the
  // first build before starting threads that may depend on the locale.
  std::setlocale(LC_CTYPE, saved.c_str());
  return t;
}
}  // namespace

const std::array<char16_t, 65536>& upcaseTable() {
  static const std::unique_ptr<std::array<char16_t, 65536>> table = buildTable();
  return *table;
}

std::u16string upcased(std::u16string_view name) {
  const auto& t = upcaseTable();
  std::u16string out(name);
  for (char16_t& c : out) c = t[c];
  return out;
}

int collateUpcased(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace zv::genvolume
