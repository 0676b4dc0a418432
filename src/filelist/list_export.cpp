#include "filelist/list_export.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "filelist/cell_text.h"
#include "filelist/list_rows.h"
#include "filelist/local_time.h"
#include "filelist/number_text.h"
#include "filelist/sort.h"
#include "kvlib/outfile.h"
#include "kvlib/pool.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"

namespace zv {

namespace {

// Bytes one UTF-16 unit can take at most once written: a control or a lone
// surrogate escaped as \u0085 (6), a BMP character (3), half a surrogate pair (2 of 4).
constexpr size_t kMaxBytesPerUnit = 6;

// For each ASCII unit: whether the format copies it as it is, in a name (index 0)
// and in a path (index 1). Controls (C0, DEL) never; CSV doubles '"'; JSON escapes
// '"' and '\' everywhere, TSV and CSV a '\' of a name (in a path it separates
// the folders).
struct PlainAscii {
  bool plain[3][2][128];
  constexpr PlainAscii() : plain{} {
    for (int f = 0; f < 3; ++f)
      for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 128; ++c) plain[f][k][c] = c >= 0x20 && c != 0x7F;
    for (int k = 0; k < 2; ++k) {
      plain[int(ExportFormat::Csv)][k][int('"')] = false;
      plain[int(ExportFormat::Json)][k][int('"')] = false;
      plain[int(ExportFormat::Json)][k][int('\\')] = false;
    }
    plain[int(ExportFormat::Tsv)][0][int('\\')] = false;
    plain[int(ExportFormat::Csv)][0][int('\\')] = false;
  }
};
constexpr PlainAscii kPlain;

constexpr char kHex[] = "0123456789abcdef";

char* putHex(char* o, const char* prefix, uint32_t v, int digits) {
  while (*prefix) *o++ = *prefix++;
  for (int d = digits - 1; d >= 0; --d) *o++ = kHex[(v >> (4 * d)) & 0xF];
  return o;
}

// Code points never written raw: controls, the line and paragraph separators, and
// the bidirectional formatting characters (a right-to-left override would turn
// the rest of the line around on a terminal or in an editor).
bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// CSV: a field a spreadsheet would take for a formula (it starts with '=', '+',
// '-' or '@') is written with an apostrophe before it; so that the apostrophe can
// be told from one of the name's own, a field that starts with apostrophes
// followed by one of those characters gets one more.
bool looksLikeFormula(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == u'\'') ++i;
  return i < text.size() && (text[i] == u'=' || text[i] == u'+' || text[i] == u'-' || text[i] == u'@');
}

// One code point that is not a plain ASCII unit, escaped for the format.
char* putEscaped(char* o, char32_t c, ExportFormat format) {
  if (format == ExportFormat::Json) {
    switch (c) {
      case u'"':
        *o++ = '\\';
        *o++ = '"';
        return o;
      case u'\\':
        *o++ = '\\';
        *o++ = '\\';
        return o;
      case u'\n':
        *o++ = '\\';
        *o++ = 'n';
        return o;
      case u'\r':
        *o++ = '\\';
        *o++ = 'r';
        return o;
      case u'\t':
        *o++ = '\\';
        *o++ = 't';
        return o;
      default: break;
    }
    return isControl(c) ? putHex(o, "\\u", uint32_t(c), 4) : kv::putUtf8(o, c);
  }
  if (format == ExportFormat::Csv && c == u'"') {
    *o++ = '"';
    *o++ = '"';
    return o;
  }
  if (c == u'\\') {  // of a name
    *o++ = '\\';
    *o++ = '\\';
    return o;
  }
  if (!isControl(c)) return kv::putUtf8(o, c);
  switch (c) {
    case u'\t':
      *o++ = '\\';
      *o++ = 't';
      return o;
    case u'\n':
      *o++ = '\\';
      *o++ = 'n';
      return o;
    case u'\r':
      *o++ = '\\';
      *o++ = 'r';
      return o;
    default: break;
  }
  return c < 0x100 ? putHex(o, "\\x", uint32_t(c), 2) : putHex(o, "\\u", uint32_t(c), 4);
}

// Writes one field at o, which has room for fieldRoom(text.size()) bytes; returns
// the end. Runs of plain ASCII are copied unit by unit without any other test.
// path: the text is a directory path, whose backslashes separate its folders.
char* putField(char* o, std::u16string_view text, ExportFormat format, bool path = false) {
  const char16_t* s = text.data();
  const size_t n = text.size();
  bool quote = format == ExportFormat::Json;
  if (format == ExportFormat::Csv)
    for (size_t i = 0; i < n && !quote; ++i) quote = s[i] == u',' || s[i] == u'"';
  if (quote) *o++ = '"';
  if (format == ExportFormat::Csv && n && looksLikeFormula(text)) *o++ = '\'';
  const bool* plain = kPlain.plain[int(format)][path ? 1 : 0];
  const bool escapeBackslash = format == ExportFormat::Json || !path;
  for (size_t i = 0; i < n;) {
#ifdef __SSE2__
    // Eight units at a time while all are plain ASCII: printable, and not the
    // format's quote or (JSON) backslash.
    if (i + 8 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i bad = _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7E)));
      if (format != ExportFormat::Tsv) bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, _mm_set1_epi16('"')));
      if (escapeBackslash) bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
      if (_mm_movemask_epi8(bad) == 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
        o += 8;
        i += 8;
        continue;
      }
    }
#endif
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
    if (u >= 0xD800 && u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i++]) - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // An unpaired surrogate keeps its value, so that two names that differ in
      // one stay apart (JSON reads the escape back as the same unit).
      o = putHex(o, "\\u", u, 4);
      continue;
    }
    o = putEscaped(o, c, format);
  }
  if (quote) *o++ = '"';
  return o;
}

// The units' bytes, CSV's quotes and formula apostrophe.
constexpr size_t fieldRoom(size_t units) { return units * kMaxBytesPerUnit + 3; }

constexpr size_t kOutputSize = size_t(4) << 20;  // bytes written to the file at once
constexpr size_t kBlockRows = 2048;              // rows one thread formats at a time

// Text on its way out: written to the file whenever the next piece might not fit
// (file set), or grown (a block of rows formatted apart). A cache line of its own:
// threads side by side each advance theirs with every row.
class alignas(64) Output {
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
  void field(std::u16string_view text, ExportFormat format, bool path = false) {
    advance(putField(room(fieldRoom(text.size())), text, format, path));
  }
  // Writes what is held to the file (or to file, for a block) and empties it.
  void flush(std::FILE* file = nullptr) {
    if (!file) file = file_;
    if (used_ && file && std::fwrite(buf_.get(), 1, used_, file) != used_) {
      kv::noteWriteFailure(file);
      ok_ = false;
    }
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

// Blocks of rows on their way to the file: the pool's threads each take the
// next block and format it into a ring of texts. The thread that completes the
// block next in order writes it, and every block after it that is ready, while
// the others go on formatting; no thread waits for another but when the ring is
// full. A block waits for its place in the ring until the block before it there
// is written.
class BlockRing {
 public:
  BlockRing(std::FILE* file, size_t blocks, size_t places, const std::atomic<bool>* stop)
      : file_(file), blocks_(blocks), stop_(stop), ready_(places, 0) {
    texts_.reserve(places);
    for (size_t i = 0; i < places; ++i) texts_.emplace_back(nullptr, kBlockRows * 256);
  }
  // The next block to format and the text to format it into; false when no
  // block is left, writing failed or a stop was asked for. Blocks are written in
  // order and whole, and a stop ends the writing between two blocks: the file then
  // holds the blocks before it.
  bool take(size_t& block, Output*& text) {
    if (stopAsked()) return false;
    block = next_.fetch_add(1, std::memory_order_relaxed);
    if (block >= blocks_) return false;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || halted_ || written_ + ready_.size() > block; });
    if (failed_ || halted_) return false;
    text = &texts_[block % texts_.size()];
    return true;
  }
  // The text of block is complete: written now when it is next in order and no
  // other thread is writing.
  void done(size_t block) {
    std::unique_lock lock(mutex_);
    ready_[block % ready_.size()] = 1;
    if (writing_) return;
    writing_ = true;
    while (!failed_ && !halted_ && written_ < blocks_ && ready_[written_ % ready_.size()]) {
      if (stopAsked()) {
        halted_ = true;
        changed_.notify_all();
        break;
      }
      Output& text = texts_[written_ % texts_.size()];
      lock.unlock();
      text.flush(file_);
      lock.lock();
      ready_[written_ % ready_.size()] = 0;
      if (text.ok()) ++written_;
      else failed_ = true;
      changed_.notify_all();
    }
    writing_ = false;
  }
  // After every thread is done: false when writing failed.
  bool ok() {
    std::lock_guard lock(mutex_);
    return !failed_ && (halted_ || written_ == taken());
  }
  // Whether a stop left blocks unwritten.
  bool stopped() {
    std::lock_guard lock(mutex_);
    return halted_ || written_ < blocks_;
  }

 private:
  size_t taken() const { return std::min(next_.load(std::memory_order_relaxed), blocks_); }
  bool stopAsked() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  std::FILE* file_;
  const size_t blocks_;
  const std::atomic<bool>* stop_;
  std::vector<Output> texts_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> ready_;  // by place; these four under mutex_
  size_t written_ = 0;
  bool writing_ = false;
  bool failed_ = false;
  bool halted_ = false;  // a stop ended the writing
};

// How one row is written: the separators and, for JSON, each column's key.
struct RowFormat {
  ExportFormat format;
  const VolumeInfo* slots;
  char separator;
  std::string_view lineEnd;
  std::string keys[kListColumns];  // JSON: "," before all but the first, the key and ':'
  size_t fixedRoom = 0;            // a row's room but for its texts: keys, separators, kCellRoom a cell
  // The keys that fit kKeyRoom, padded: copied whole, in a few moves rather than by a call.
  static constexpr size_t kKeyRoom = 32;
  char paddedKeys[kListColumns][kKeyRoom] = {};
};

// JSON: a number cell as a number without its group commas, null when it holds
// none (empty, or "???" while the totals are missing). o has room for the text's
// units and 4 more.
char* putJsonNumber(char* o, std::u16string_view text) {
  char* p = o;
  for (char16_t u : text) {
    if (u >= u'0' && u <= u'9') *p++ = char(u);
    else if (u != u',') {
      p = o;
      break;
    }
  }
  if (p == o) {
    std::memcpy(o, "null", 4);
    p = o + 4;
  }
  return p;
}

// One row through cellText, cell by cell: rows the direct writer below leaves
// to it (an invalid row: its cells are empty, and each logs the internal error).
void putRowCells(Output& o, const RowFormat& f, const ListRow& row, bool first) {
  char16_t cell[kCellBufferSize];
  const bool json = f.format == ExportFormat::Json;
  if (json) o.put(first ? std::string_view("\n{") : std::string_view(",\n{"));
  for (int c = 0; c < kListColumns; ++c) {
    if (json) o.put(f.keys[c]);
    else if (c) o.put(f.separator);
    const std::u16string_view text = cellText(row, c, f.slots, cell, kCellBufferSize);
    if (json && kListColumnTable[size_t(c)].number) o.advance(putJsonNumber(o.room(text.size() + 4), text));
    else o.field(text, f.format);
  }
  if (json) o.put('}');
  else o.put(f.lineEnd);
}

// A number cell as the format writes its text (CSV quotes one with a group comma;
// JSON writes the number itself, or its digits as a text in a column of texts).
char* putNumberCell(char* o, uint64_t v, bool grouped, ExportFormat format, bool numberColumn) {
  if (format == ExportFormat::Json) {
    if (numberColumn) return putNumber(o, v, false);
    *o++ = '"';
    o = putNumber(o, v, grouped);
    *o++ = '"';
    return o;
  }
  if (format == ExportFormat::Csv && grouped && v >= 1000) {
    *o++ = '"';
    o = putNumber(o, v, true);
    *o++ = '"';
    return o;
  }
  return putNumber(o, v, grouped);
}

// A text cell of ASCII that no format escapes (a time).
char* putPlainCell(char* o, const char* text, size_t n, ExportFormat format) {
  const bool json = format == ExportFormat::Json;
  if (json) *o++ = '"';
  std::memcpy(o, text, n);
  o += n;
  if (json) *o++ = '"';
  return o;
}

// Room for a cell's field but for its text: quotes, and a number with its commas.
constexpr size_t kCellRoom = 32;

// What rows written one after another share: the directory field (rows of one
// directory mostly follow each other, and their directory path is escaped once),
// and per column the plain number cell written last (a parent's number, the volume's).
struct RowCache {
  bool valid = false;
  const char16_t* chars = nullptr;  // the catalogue's path the field was written from
  std::string field;                // its bytes: the first fieldSize
  size_t fieldSize = 0;
  struct Number {
    uint64_t value;
    uint8_t size = 0;  // bytes in text; 0 for none written yet
    char text[kCellRoom];
  };
  Number numbers[kListColumns];
};

// A short text of ASCII that the format writes as it is (a mark, "d"): put
// without putField's set-up.
[[gnu::always_inline]] inline bool plainShort(std::u16string_view t, ExportFormat format) {
  if (t.size() > 4) return false;
  for (char16_t u : t)
    if (u >= 0x80 || !kPlain.plain[int(format)][0][u] || u == u',') return false;
  return format != ExportFormat::Csv || !looksLikeFormula(t);
}

// The room cell C's value v needs beyond kCellRoom: its text's field. A text is
// measured here (v then holds its size), a directory path escaped into the cache
// when it is not the one written last.
template <ExportFormat format>
[[gnu::always_inline]] inline size_t textRoom(CellValue& v, RowCache& cache) {
  if (v.kind == CellValue::Path) {
    // A catalogue text never changes while the list is written: one pointer, one text.
    if (!cache.valid || cache.chars != v.chars || v.size != CellValue::kUnmeasured) {
      const std::u16string_view path = v.text();
      if (cache.field.size() < fieldRoom(path.size())) cache.field.resize(fieldRoom(path.size()));
      cache.fieldSize = size_t(putField(cache.field.data(), path, format, true) - cache.field.data());
      cache.chars = v.size == CellValue::kUnmeasured ? v.chars : nullptr;
      cache.valid = cache.chars != nullptr;
    }
    return cache.fieldSize;
  }
  if (v.kind == CellValue::Text || v.kind == CellValue::Unknown) {
    const std::u16string_view text = v.text();
    v.chars = text.data();
    v.size = text.size();
    return fieldRoom(text.size());
  }
  return 0;
}

// Cell C of a row, written from its value at p, which has room for it (the same
// text as cellText and putField give). The column is known at compile time, and
// for most columns the kind of value it gives is known here too; so is the format.
template <ExportFormat format, size_t C>
[[gnu::always_inline]] inline char* putCell(char* p, const RowFormat& f, const CellValue& v, RowCache& cache) {
  constexpr const ListColumn& column = kListColumnTable[C];
  constexpr bool json = format == ExportFormat::Json;
  if (json) {
    // A cell has kCellRoom bytes of room besides its key and its text.
    static_assert(RowFormat::kKeyRoom <= kCellRoom);
    const size_t size = f.keys[C].size();
    if (size <= RowFormat::kKeyRoom) std::memcpy(p, f.paddedKeys[C], RowFormat::kKeyRoom);
    else std::memcpy(p, f.keys[C].data(), size);
    p += size;
  } else if (C) {
    *p++ = format == ExportFormat::Tsv ? '\t' : ',';
  }
  constexpr bool number = json && column.number;  // JSON writes a figure or null
  switch (v.kind) {
    case CellValue::Empty:
      if (number) p = putPlainCell(p, "null", 4, ExportFormat::Tsv);
      else if (json) p = putPlainCell(p, "", 0, format);
      break;
    case CellValue::Number:
    case CellValue::Grouped: {
      // Sizes (grouped) seldom repeat from row to row: only plain numbers are kept.
      if (v.kind == CellValue::Grouped) {
        p = putNumberCell(p, v.number, true, format, number);
        break;
      }
      RowCache::Number& last = cache.numbers[C];
      if (last.size && last.value == v.number) {
        std::memcpy(p, last.text, sizeof last.text);
        return p + last.size;
      }
      char* start = p;
      p = putNumberCell(p, v.number, false, format, number);
      last.value = v.number;
      last.size = uint8_t(p - start);
      std::memcpy(last.text, start, sizeof last.text);
      break;
    }
    case CellValue::Time: {
      char time[20];
      p = putPlainCell(p, time, formatFileTime(v.number, time), format);
      break;
    }
    case CellValue::Path:
      std::memcpy(p, cache.field.data(), cache.fieldSize);
      p += cache.fieldSize;
      break;
    case CellValue::Unknown:
    case CellValue::Text: {
      const std::u16string_view text(v.chars, v.size);
      if (number) {
        p = putJsonNumber(p, text);
      } else if (plainShort(text, format)) {
        if (json) *p++ = '"';
        for (char16_t u : text) *p++ = char(u);
        if (json) *p++ = '"';
      } else {
        p = putField(p, text, format);
      }
      break;
    }
  }
  return p;
}

// A row: every cell's value first (each composes in a buffer of its own), then
// the room for all of them at once, then the cells in the order of the table.
template <ExportFormat format, size_t... C>
void putCells(Output& o, const RowFormat& f, const ShownRow& r, RowCache& cache, bool first,
              std::index_sequence<C...>) {
  char16_t composed[kListColumns][kCellBufferSize];
  CellValue v[kListColumns] = {kListColumnTable[C].cell(r, composed[C])...};
  const size_t room = f.fixedRoom + (textRoom<format>(v[C], cache) + ...);
  char* p = o.room(room);
  if (format == ExportFormat::Json) {
    std::memcpy(p, first ? "\n{" : ",\n{", 3);  // the row's room has 8 bytes for these and its end
    p += first ? 2 : 3;
  }
  ((p = putCell<format, C>(p, f, v[C], cache)), ...);
  if (format == ExportFormat::Json) {
    *p++ = '}';
  } else {
    if (format == ExportFormat::Csv) *p++ = '\r';
    *p++ = '\n';
  }
  o.advance(p);
}

// One row, cell by cell in the order of the table.
void putRow(Output& o, const RowFormat& f, const ListRow& row, bool first, RowCache& cache) {
  ShownRow r;
  if (!shownRow(row, f.slots, r)) return putRowCells(o, f, row, first);
  constexpr auto columns = std::make_index_sequence<kListColumns>();
  switch (f.format) {
    case ExportFormat::Tsv: return putCells<ExportFormat::Tsv>(o, f, r, cache, first, columns);
    case ExportFormat::Csv: return putCells<ExportFormat::Csv>(o, f, r, cache, first, columns);
    case ExportFormat::Json: return putCells<ExportFormat::Json>(o, f, r, cache, first, columns);
  }
}

}  // namespace

void appendField(std::string& out, std::u16string_view text, ExportFormat format, bool path) {
  const size_t at = out.size();
  out.resize(at + fieldRoom(text.size()));
  out.resize(size_t(putField(out.data() + at, text, format, path) - out.data()));
}

void appendField(std::string& out, std::string_view utf8, ExportFormat format) {
  appendField(out, std::u16string_view(kv::fromUtf8(utf8)), format);
}

bool writeListRows(std::FILE* out, ExportFormat format, const std::vector<ListRow>& rows, const VolumeInfo* slots,
                   const std::atomic<bool>* stop, bool* stopped) {
  if (stopped) *stopped = false;
  const auto stopAsked = [stop] { return stop && stop->load(std::memory_order_relaxed); };
  ZV_PROFILE("writeListRows");
  RowFormat f{format,
              slots,
              format == ExportFormat::Tsv ? '\t' : ',',
              format == ExportFormat::Csv ? std::string_view("\r\n") : std::string_view("\n"),
              {}};
  std::string headers[kListColumns];
  for (int c = 0; c < kListColumns; ++c) {
    appendField(headers[c], std::string_view(kListColumnTable[c].header), format);
    f.keys[c] = (c ? "," : "") + headers[c] + ":";
    f.fixedRoom += f.keys[c].size() + kCellRoom;
    if (f.keys[c].size() <= RowFormat::kKeyRoom) std::memcpy(f.paddedKeys[c], f.keys[c].data(), f.keys[c].size());
  }
  f.fixedRoom += 8;  // JSON's ",\n{" and "}", a line end

  // A pipe's buffer raised to 1 MiB (the most a process may ask for by default):
  // the writer and the reader then wake each other up far less often. Failing
  // to is harmless.
  const int fd = fileno(out);
  const int pipeSize = fd >= 0 ? ::fcntl(fd, F_GETPIPE_SZ) : -1;
  if (pipeSize > 0 && pipeSize < (1 << 20)) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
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
  const size_t threads = kv::listThreads();
  if (threads <= 1 || rows.size() < 2 * kBlockRows) {
    RowCache cache;
    for (size_t r = 0; r < rows.size() && o.ok(); ++r) {
      if (r % kBlockRows == 0 && stopAsked()) {
        if (stopped) *stopped = true;
        break;
      }
      putRow(o, f, rows[r], r == 0, cache);
    }
  } else {
    // Each thread of the pool takes blocks until none is left (see BlockRing).
    o.flush();
    BlockRing ring(out, (rows.size() + kBlockRows - 1) / kBlockRows, threads * 4, stop);
    kv::parallelFor(threads, [&](size_t) {
      size_t block = 0;
      Output* text = nullptr;
      while (ring.take(block, text)) {
        const size_t begin = block * kBlockRows, end = std::min(rows.size(), begin + kBlockRows);
        RowCache cache;
        for (size_t r = begin; r < end; ++r) putRow(*text, f, rows[r], r == 0, cache);
        ring.done(block);
      }
    });
    if (!ring.ok()) return false;
    if (stopped) *stopped = ring.stopped();
  }
  if (format == ExportFormat::Json) o.put(rows.empty() ? "]\n" : "\n]\n");
  o.flush();
  if (std::fflush(out) != 0) {
    kv::noteWriteFailure(out);
    return false;
  }
  return o.ok();
}

}  // namespace zv
