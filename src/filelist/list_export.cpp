#include "filelist/list_export.h"

#include <fmt/format.h>

#include "filelist/cell_text.h"
#include "filelist/list_rows.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"

namespace zv {

namespace {

void putUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// One code point, escaped for the format.
void putEscaped(std::string& out, char32_t c, ExportFormat format) {
  if (format == ExportFormat::Json) {
    switch (c) {
      case u'"': out += "\\\""; return;
      case u'\\': out += "\\\\"; return;
      case u'\n': out += "\\n"; return;
      case u'\r': out += "\\r"; return;
      case u'\t': out += "\\t"; return;
      default: break;
    }
    if (isControl(c)) {
      out += fmt::format("\\u{:04x}", uint32_t(c));
      return;
    }
    putUtf8(out, c);
    return;
  }
  if (!isControl(c)) {
    putUtf8(out, c);
    return;
  }
  switch (c) {
    case u'\t': out += "\\t"; return;
    case u'\n': out += "\\n"; return;
    case u'\r': out += "\\r"; return;
    default: break;
  }
  if (c < 0x100) out += fmt::format("\\x{:02x}", uint32_t(c));
  else out += fmt::format("\\u{:04x}", uint32_t(c));
}

template <class Next>
void appendCodePoints(std::string& out, ExportFormat format, Next next) {
  const size_t at = out.size();
  if (format == ExportFormat::Json) out.push_back('"');
  bool quote = false;
  for (char32_t c; next(c);) {
    if (format == ExportFormat::Csv && (c == u',' || c == u'"')) quote = true;
    if (format == ExportFormat::Csv && c == u'"') out.push_back('"');
    putEscaped(out, c, format);
  }
  if (format == ExportFormat::Json) out.push_back('"');
  if (quote) {
    out.insert(out.begin() + ptrdiff_t(at), '"');
    out.push_back('"');
  }
}

}  // namespace

void appendField(std::string& out, std::u16string_view text, ExportFormat format) {
  size_t i = 0;
  appendCodePoints(out, format, [&](char32_t& c) {
    if (i >= text.size()) return false;
    const char16_t u = text[i++];
    if (u >= 0xD800 && u <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i++]) - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      c = 0xFFFD;  // unpaired surrogate
    } else {
      c = u;
    }
    return true;
  });
}

void appendField(std::string& out, std::string_view utf8, ExportFormat format) {
  appendField(out, std::u16string_view(kv::fromUtf8(utf8)), format);
}

bool writeListRows(std::FILE* out, ExportFormat format, const VolumeInfo* slots) {
  ZV_PROFILE("writeListRows");
  const char* lineEnd = format == ExportFormat::Csv ? "\r\n" : "\n";
  const char separator = format == ExportFormat::Tsv ? '\t' : ',';
  std::string headers[kListColumns];
  for (int c = 0; c < kListColumns; ++c) appendField(headers[c], std::string_view(kListColumnTable[c].header), format);

  std::string buf;
  buf.reserve(1 << 20);
  bool ok = true;
  auto flush = [&] {
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) ok = false;
    buf.clear();
  };
  if (format == ExportFormat::Json) {
    buf += "[";
  } else {
    for (int c = 0; c < kListColumns; ++c) {
      if (c) buf.push_back(separator);
      buf += headers[c];
    }
    buf += lineEnd;
  }
  char16_t cell[kCellBufferSize];
  const std::vector<ListRow>& rows = listRows();
  for (size_t r = 0; r < rows.size() && ok; ++r) {
    if (format == ExportFormat::Json) buf += r ? ",\n{" : "\n{";
    for (int c = 0; c < kListColumns; ++c) {
      if (c) buf.push_back(separator);
      if (format == ExportFormat::Json) {
        buf += headers[c];
        buf.push_back(':');
      }
      appendField(buf, cellText(rows[r], c, slots, cell, kCellBufferSize), format);
    }
    buf += format == ExportFormat::Json ? "}" : lineEnd;
    if (buf.size() > (1 << 20) - 4096) flush();
  }
  if (format == ExportFormat::Json) buf += rows.empty() ? "]\n" : "\n]\n";
  flush();
  if (std::fflush(out) != 0) ok = false;
  return ok;
}

}  // namespace zv
