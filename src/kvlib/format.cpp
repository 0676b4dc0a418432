#include "kvlib/format.h"

namespace kv {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters (code points) of a UTF-8 text, for the field width.
size_t countChars(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string argText(const FormatArg& arg, char type) {
  // The type letter says what the caller meant; the value is printed as it is held,
  // so a wrong letter never misreads an argument.
  (void)type;
  if (const auto* i = std::get_if<int64_t>(&arg)) return std::to_string(*i);
  return std::get<std::string>(arg);
}

}  // namespace

std::string xvtsprintfdup(std::string_view format, std::string_view types, std::initializer_list<FormatArg> args) {
  const FormatArg* argv = args.begin();
  const size_t argc = args.size();

  std::string out;
  out.reserve(format.size() + 16);
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char next = format[i + 1];
    if (next == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    if (next < '1' || next > '9') {  // not a placeholder: keep the '%'
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t index = static_cast<size_t>(next - '1');
    i += 2;
    // "!w": minimum field width, right-aligned. Capped so that a hostile message
    // file cannot ask for a gigabyte of padding.
    size_t width = 0;
    if (i + 1 < format.size() && format[i] == '!' && isDigit(format[i + 1])) {
      ++i;
      while (i < format.size() && isDigit(format[i])) {
        if (width < 1000) width = width * 10 + static_cast<size_t>(format[i] - '0');
        ++i;
      }
      if (width > 1000) width = 1000;
    }
    if (index >= argc) continue;  // no argument: prints nothing
    const char type = index < types.size() ? types[index] : '\0';
    const std::string text = argText(argv[index], type);
    const size_t len = countChars(text);
    if (len < width) out.append(width - len, ' ');
    out += text;
  }
  return out;
}

}  // namespace kv
