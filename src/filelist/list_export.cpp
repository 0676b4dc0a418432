#include "filelist/list_export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "filelist/cell_text.h"
#include "filelist/list_rows.h"
#include "filelist/parallel.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"

namespace zv {

namespace {

// Bytes one UTF-16 unit can take at most once written: a control escaped as
// \u0085 (6), a BMP character (3), half a surrogate pair (2 of 4).
constexpr size_t kMaxBytesPerUnit = 6;

// For each ASCII unit: whether the format copies it as it is. Controls (C0, DEL)
// never; CSV doubles '"'; JSON escapes '"' and '\'.
struct PlainAscii {
  bool plain[3][128];
  constexpr PlainAscii() : plain{} {
    for (int f = 0; f < 3; ++f)
      for (int c = 0; c < 128; ++c) plain[f][c] = c >= 0x20 && c != 0x7F;
    plain[int(ExportFormat::Csv)][int('"')] = false;
    plain[int(ExportFormat::Json)][int('"')] = false;
    plain[int(ExportFormat::Json)][int('\\')] = false;
  }
};
constexpr PlainAscii kPlain;

constexpr char kHex[] = "0123456789abcdef";

char* putHex(char* o, const char* prefix, uint32_t v, int digits) {
  while (*prefix) *o++ = *prefix++;
  for (int d = digits - 1; d >= 0; --d) *o++ = kHex[(v >> (4 * d)) & 0xF];
  return o;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// One code point that is not a plain ASCII unit, escaped for the format.
char* putEscaped(char* o, char32_t c, ExportFormat format) {
  if (format == ExportFormat::Json) {
    switch (c) {
      case u'"': *o++ = '\\'; *o++ = '"'; return o;
      case u'\\': *o++ = '\\'; *o++ = '\\'; return o;
      case u'\n': *o++ = '\\'; *o++ = 'n'; return o;
      case u'\r': *o++ = '\\'; *o++ = 'r'; return o;
      case u'\t': *o++ = '\\'; *o++ = 't'; return o;
      default: break;
    }
    return isControl(c) ? putHex(o, "\\u", uint32_t(c), 4) : kv::putUtf8(o, c);
  }
  if (format == ExportFormat::Csv && c == u'"') {
    *o++ = '"';
    *o++ = '"';
    return o;
  }
  if (!isControl(c)) return kv::putUtf8(o, c);
  switch (c) {
    case u'\t': *o++ = '\\'; *o++ = 't'; return o;
    case u'\n': *o++ = '\\'; *o++ = 'n'; return o;
    case u'\r': *o++ = '\\'; *o++ = 'r'; return o;
    default: break;
  }
  return c < 0x100 ? putHex(o, "\\x", uint32_t(c), 2) : putHex(o, "\\u", uint32_t(c), 4);
}

// Writes one field at o, which has room for fieldRoom(text.size()) bytes; returns
// the end. Runs of plain ASCII are copied unit by unit without any other test.
char* putField(char* o, std::u16string_view text, ExportFormat format) {
  const char16_t* s = text.data();
  const size_t n = text.size();
  bool quote = format == ExportFormat::Json;
  if (format == ExportFormat::Csv)
    for (size_t i = 0; i < n && !quote; ++i) quote = s[i] == u',' || s[i] == u'"';
  if (quote) *o++ = '"';
  const bool* plain = kPlain.plain[int(format)];
  for (size_t i = 0; i < n;) {
    char16_t u = s[i];
    if (u < 0x80 && plain[u]) {
      do {
        *o++ = char(u);
        if (++i == n) break;
        u = s[i];
      } while (u < 0x80 && plain[u]);
      continue;
    }
    ++i;
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
      c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i++]) - 0xDC00);
    else if (u >= 0xD800 && u <= 0xDFFF)
      c = 0xFFFD;  // unpaired surrogate
    o = putEscaped(o, c, format);
  }
  if (quote) *o++ = '"';
  return o;
}

constexpr size_t fieldRoom(size_t units) { return units * kMaxBytesPerUnit + 2; }

constexpr size_t kOutputSize = size_t(4) << 20;  // bytes written to the file at once
constexpr size_t kBlockRows = 8192;              // rows one thread formats at a time

// Text on its way out: written to the file whenever the next piece might not fit
// (file set), or grown (a block of rows formatted apart).
class Output {
 public:
  explicit Output(std::FILE* f, size_t size) : file_(f), cap_(size), buf_(new char[size]) {}
  // Room for n more bytes at the returned pointer; advance() then takes what was written.
  char* room(size_t n) {
    if (cap_ - used_ < n) {
      if (file_) {
        flush();
      } else {
        const size_t cap = std::max(cap_ * 2, used_ + n);
        std::unique_ptr<char[]> grown(new char[cap]);
        std::memcpy(grown.get(), buf_.get(), used_);
        buf_ = std::move(grown);
        cap_ = cap;
      }
    }
    return buf_.get() + used_;
  }
  void advance(char* end) { used_ = size_t(end - buf_.get()); }
  void put(std::string_view s) {
    char* o = room(s.size());
    std::memcpy(o, s.data(), s.size());
    advance(o + s.size());
  }
  void put(char c) {
    char* o = room(1);
    *o = c;
    advance(o + 1);
  }
  void field(std::u16string_view text, ExportFormat format) {
    advance(putField(room(fieldRoom(text.size())), text, format));
  }
  // Writes what is held to the file (or to file, for a block) and empties it.
  void flush(std::FILE* file = nullptr) {
    if (!file) file = file_;
    if (used_ && file && std::fwrite(buf_.get(), 1, used_, file) != used_) ok_ = false;
    used_ = 0;
  }
  bool ok() const { return ok_; }

 private:
  std::FILE* file_;
  size_t cap_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  bool ok_ = true;
};

// How one row is written: the separators and, for JSON, each column's key.
struct RowFormat {
  ExportFormat format;
  const VolumeInfo* slots;
  char separator;
  std::string_view lineEnd;
  std::string keys[kListColumns];  // JSON: "," before all but the first, the key and ':'
};

// The columns whose cells are numbers (record numbers, the volume number, sizes).
constexpr bool isNumberColumn(int column) {
  switch (column) {
    case kColRecord:
    case kColVolume:
    case kColSize:
    case kColClusters:
    case kColDirSize:
    case kColTreeSize:
    case kColParent: return true;
    default: return false;
  }
}

// JSON: a number cell as a number without its group commas, null when it holds
// none (empty, or "???" while the totals are missing).
void putJsonNumber(Output& o, std::u16string_view text) {
  char* start = o.room(text.size() + 4);
  char* p = start;
  for (char16_t u : text) {
    if (u >= u'0' && u <= u'9') *p++ = char(u);
    else if (u != u',') {
      p = start;
      break;
    }
  }
  if (p == start) {
    std::memcpy(start, "null", 4);
    p = start + 4;
  }
  o.advance(p);
}

void putRow(Output& o, const RowFormat& f, const ListRow& row, bool first) {
  char16_t cell[kCellBufferSize];
  const bool json = f.format == ExportFormat::Json;
  if (json) o.put(first ? std::string_view("\n{") : std::string_view(",\n{"));
  for (int c = 0; c < kListColumns; ++c) {
    if (json) o.put(f.keys[c]);
    else if (c) o.put(f.separator);
    const std::u16string_view text = cellText(row, c, f.slots, cell, kCellBufferSize);
    if (json && isNumberColumn(c))
      putJsonNumber(o, text);
    else
      o.field(text, f.format);
  }
  if (json) o.put('}');
  else o.put(f.lineEnd);
}

}  // namespace

void appendField(std::string& out, std::u16string_view text, ExportFormat format) {
  const size_t at = out.size();
  out.resize(at + fieldRoom(text.size()));
  out.resize(size_t(putField(out.data() + at, text, format) - out.data()));
}

void appendField(std::string& out, std::string_view utf8, ExportFormat format) {
  appendField(out, std::u16string_view(kv::fromUtf8(utf8)), format);
}

bool writeListRows(std::FILE* out, ExportFormat format, const std::vector<ListRow>& rows, const VolumeInfo* slots) {
  ZV_PROFILE("writeListRows");
  RowFormat f{format, slots, format == ExportFormat::Tsv ? '\t' : ',',
              format == ExportFormat::Csv ? std::string_view("\r\n") : std::string_view("\n"), {}};
  std::string headers[kListColumns];
  for (int c = 0; c < kListColumns; ++c) {
    appendField(headers[c], std::string_view(kListColumnTable[c].header), format);
    f.keys[c] = (c ? "," : "") + headers[c] + ":";
  }

  Output o(out, kOutputSize);
  if (format == ExportFormat::Json) {
    o.put('[');
  } else {
    for (int c = 0; c < kListColumns; ++c) {
      if (c) o.put(f.separator);
      o.put(headers[c]);
    }
    o.put(f.lineEnd);
  }
  const size_t threads = listThreads();
  if (threads <= 1 || rows.size() < 2 * kBlockRows) {
    for (size_t r = 0; r < rows.size() && o.ok(); ++r) putRow(o, f, rows[r], r == 0);
  } else {
    // Blocks of rows formatted on the pool, a few per thread at a time, and
    // written in their order.
    o.flush();
    const size_t blocks = (rows.size() + kBlockRows - 1) / kBlockRows;
    const size_t wave = threads * 2;
    std::vector<Output> texts;
    for (size_t i = 0; i < wave; ++i) texts.emplace_back(nullptr, size_t(1) << 20);
    bool written = true;
    for (size_t b0 = 0; b0 < blocks && written; b0 += wave) {
      const size_t count = std::min(wave, blocks - b0);
      parallelFor(count, [&](size_t i) {
        const size_t begin = (b0 + i) * kBlockRows, end = std::min(rows.size(), begin + kBlockRows);
        for (size_t r = begin; r < end; ++r) putRow(texts[i], f, rows[r], r == 0);
      });
      for (size_t i = 0; i < count; ++i) {
        texts[i].flush(out);
        written = written && texts[i].ok();
      }
    }
    if (!written) return false;
  }
  if (format == ExportFormat::Json) o.put(rows.empty() ? "]\n" : "\n]\n");
  o.flush();
  if (std::fflush(out) != 0) return false;
  return o.ok();
}

}  // namespace zv
