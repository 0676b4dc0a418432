// Positional message formatting: "%1" ... "%9" take the arguments in the order of a
// type string ("s" text, "d" integer), so a translated text may reorder them.
//   "%n!w"  argument n right-aligned in a field of at least w characters (w: digits,
//           at most 1000; a '!' without digits is plain text)
//   "%%"    a percent sign; any other '%' is plain text
// Example: "load MFT %1!2%% (%2/%3)" with 5, 10, 20 gives "load MFT  5% (10/20)".
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kv {

using FormatArg = std::variant<int64_t, std::string>;

// types: one letter per argument, "s" (text) or "d" (integer). Arguments beyond the
// type string, or of the wrong kind, are printed as they are. A placeholder without
// an argument prints nothing.
std::string xvtsprintfdup(std::string_view format, std::string_view types, std::initializer_list<FormatArg> args);

}  // namespace kv
