// printf-style formatting over {fmt}, with UTF-16 strings accepted for "%s".
// The formats of the trace, result and debug-log lines are written with standard
// conversions ("%lld" where a Windows format had "%I64d"); the output is the same.
#pragma once
#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "kvlib/text.h"

namespace kv {

namespace detail {
template <class T>
decltype(auto) narrowArg(const T& v) {
  using E = std::remove_cv_t<std::remove_extent_t<T>>;
  if constexpr (std::is_array_v<T> && std::is_same_v<E, char16_t>)  // u"literal"
    return toUtf8(std::u16string_view(v));
  else if constexpr (std::is_array_v<T> && std::is_same_v<E, char>)  // "literal"
    return std::string_view(v);
  else if constexpr (std::is_same_v<T, std::u16string> || std::is_same_v<T, std::u16string_view>)
    return toUtf8(std::u16string_view(v));
  else if constexpr (std::is_same_v<std::decay_t<T>, const char16_t*> || std::is_same_v<std::decay_t<T>, char16_t*>)
    return toUtf8(static_cast<const char16_t*>(v));
  else if constexpr (std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>)
    return v ? std::string_view(v) : std::string_view("(null)");
  else return (v);
}
}  // namespace detail

template <class... A>
std::string printfText(const char* format, const A&... args) {
  return fmt::sprintf(format, detail::narrowArg(args)...);
}

}  // namespace kv
