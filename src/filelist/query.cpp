#include "filelist/query.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "filelist/fold.h"
#include "filelist/search.h"
#include "kvlib/text.h"
#include "ntfs/filetime.h"

namespace zv {

namespace {

constexpr size_t kMaxCachedRegexes = 64;  // per thread
constexpr size_t kMaxAtoms = 24;          // literals looked up in the index for one regex
// RE2's budget per compiled regex: the program and its DFA caches; a DFA that
// fills it is flushed, and matching stays linear (at worst on the NFA).
constexpr int64_t kRegexMemory = 4 << 20;

std::atomic<uint64_t> regexSerial{0};

RE2::Options regexOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_case_sensitive(false);
  o.set_never_capture(true);
  o.set_log_errors(false);
  o.set_max_mem(kRegexMemory);
  return o;
}

bool isAsciiCaseless(char16_t a, char b) {
  if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
  return a == char16_t(b);
}

bool startsWithCaseless(std::u16string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!isAsciiCaseless(s[i], prefix[i])) return false;
  return true;
}

// A word's text with its quotes: '"' toggles literal parts.
struct Word {
  std::u16string_view raw;
};

// The words of text: cut at spaces outside quotes; at most kMaxSearchWords. false
// (error set) for an unclosed quote.
bool splitWords(std::u16string_view text, std::vector<Word>& words, QueryError& error) {
  size_t i = 0;
  while (i < text.size() && words.size() < size_t(kMaxSearchWords)) {
    while (i < text.size() && text[i] == u' ') ++i;
    const size_t b = i;
    bool quoted = false;
    while (i < text.size() && (quoted || text[i] != u' ')) {
      if (text[i] == u'"') quoted = !quoted;
      ++i;
    }
    if (quoted) {
      error.code = QueryErrorCode::UnclosedQuote;
      error.word = std::u16string(text.substr(b, i - b));
      return false;
    }
    if (i > b) words.push_back({text.substr(b, i - b)});
  }
  return true;
}

// Splits s at '|' outside quotes.
std::vector<std::u16string_view> splitAlternatives(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  bool quoted = false;
  size_t b = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'"') quoted = !quoted;
    else if (s[i] == u'|' && !quoted) {
      out.push_back(s.substr(b, i - b));
      b = i + 1;
    }
  }
  out.push_back(s.substr(b));
  return out;
}

// One alternative: quotes removed, '*' and '?' outside quotes as wildcards.
// False when nothing is left.
bool makePattern(std::u16string_view s, bool slashSeparates, QueryPattern& p) {
  std::u16string run;
  bool quoted = false, any = false;
  auto flush = [&] {
    appendFolded(p.folded, run);
    run.clear();
  };
  for (char16_t c : s) {
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    any = true;
    if (!quoted && (c == u'*' || c == u'?')) {
      flush();
      p.folded.push_back(c == u'*' ? QueryPattern::kStar : QueryPattern::kOne);
      p.wildcard = true;
      continue;
    }
    run.push_back(slashSeparates && c == u'/' ? u'\\' : c);
  }
  flush();
  return any;
}

bool parsePatterns(std::u16string_view operand, bool slashSeparates, QueryTerm& t, QueryError& error) {
  for (std::u16string_view alt : splitAlternatives(operand)) {
    QueryPattern p;
    if (!makePattern(alt, slashSeparates, p)) {
      error.code = alt.empty() ? QueryErrorCode::EmptyAlternative : QueryErrorCode::EmptyOperand;
      return false;
    }
    t.patterns.push_back(std::move(p));
  }
  return true;
}

// The text without the quotes of a wholly quoted text.
std::u16string_view unquoted(std::u16string_view s) {
  if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') return s.substr(1, s.size() - 2);
  return s;
}

// Whether the index's fold of an atom finds every name RE2 would find for it:
// RE2's caseless 'k', 's' and non-ASCII letters also match letters (U+212A, U+017F,
// ...) that the volume's upcase table keeps apart.
bool atomUsable(const std::string& atom) {
  for (unsigned char c : atom)
    if (c >= 0x80 || c == 'k' || c == 's') return false;
  return !atom.empty();
}

bool parseRegex(std::u16string_view operand, QueryTerm& t, QueryError& error) {
  const std::u16string_view text = unquoted(operand);
  if (text.empty()) {
    error.code = QueryErrorCode::EmptyOperand;
    return false;
  }
  auto r = std::make_shared<QueryRegex>();
  r->pattern = kv::toUtf8(text);
  auto re = std::make_shared<RE2>(r->pattern, regexOptions());
  if (!re->ok()) {
    error.code = QueryErrorCode::BadRegex;
    error.detail = re->error();
    return false;
  }
  r->compiled = std::move(re);
  r->serial = regexSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  // The literals that every match needs one of: FilteredRE2's atoms, when the regex
  // cannot match with only the atoms the index cannot look up.
  re2::FilteredRE2 filter(3);
  int id = 0;
  if (filter.Add(r->pattern, regexOptions(), &id) == RE2::NoError) {
    std::vector<std::string> atoms;
    filter.Compile(&atoms);
    std::vector<int> unusable;
    for (size_t i = 0; i < atoms.size(); ++i)
      if (!atomUsable(atoms[i])) unusable.push_back(int(i));
    std::vector<int> potential;
    filter.AllPotentials(unusable, &potential);
    // Each atom is one pass over the index: past a few dozen, one pass of the
    // regex over every name costs less.
    if (potential.empty() && unusable.size() < atoms.size() && atoms.size() - unusable.size() <= kMaxAtoms) {
      r->filtered = true;
      for (const std::string& a : atoms)
        if (atomUsable(a)) r->atoms.push_back(foldedText(kv::fromUtf8(a)));
    }
  }
  t.regex = std::move(r);
  return true;
}

// --- sizes ---

// A number with an optional fraction and unit at s[i..]; false when there is none
// or it is too large.
bool parseBytes(std::u16string_view s, uint64_t& out) {
  size_t i = 0;
  using U128 = unsigned __int128;
  U128 whole = 0;
  bool digits = false;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
    whole = whole * 10 + unsigned(s[i] - u'0');
    if (whole > UINT64_MAX) return false;
    ++i;
    digits = true;
  }
  U128 frac = 0, scale = 1;
  if (i < s.size() && s[i] == u'.') {
    ++i;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
      if (scale < 1000000000000000000ULL) {
        frac = frac * 10 + unsigned(s[i] - u'0');
        scale *= 10;
      }
      ++i;
      digits = true;
    }
  }
  if (!digits) return false;
  const std::u16string_view unit = s.substr(i);
  static constexpr std::pair<std::string_view, int> kUnits[] = {{"", 0},    {"b", 0},   {"kb", 10},
                                                                {"mb", 20}, {"gb", 30}, {"tb", 40}};
  for (const auto& [name, shift] : kUnits) {
    if (unit.size() != name.size() || !startsWithCaseless(unit, name)) continue;
    const U128 v = whole * (U128(1) << shift) + frac * (U128(1) << shift) / scale;
    if (v > UINT64_MAX) return false;
    out = uint64_t(v);
    return true;
  }
  return false;
}

// The operator at the start of s (">", ">=", "<", "<=", "=", or none) and its length.
enum class Op { None, Gt, Ge, Lt, Le, Eq };
Op takeOp(std::u16string_view& s) {
  auto take = [&s](size_t n, Op op) {
    s.remove_prefix(n);
    return op;
  };
  if (s.starts_with(u">=")) return take(2, Op::Ge);
  if (s.starts_with(u"<=")) return take(2, Op::Le);
  if (s.starts_with(u">")) return take(1, Op::Gt);
  if (s.starts_with(u"<")) return take(1, Op::Lt);
  if (s.starts_with(u"=")) return take(1, Op::Eq);
  return Op::None;
}

// --- dates ---

bool parseDigits(std::u16string_view s, int& v) {
  if (s.empty() || s.size() > 4) return false;
  v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  return true;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Local midnight of y-m-d as FILETIME (d may be one past the month's end, m 13).
bool localFiletime(int y, int m, int d, uint64_t& out) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  if (t == time_t(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) return false;
  const int64_t secs = int64_t(t) + ntfs::kFiletimeEpochSeconds;
  if (secs < 0) {
    out = 0;
    return true;
  }
  out = uint64_t(secs) * ntfs::kFiletimeUnitsPerSecond;
  return true;
}

// A year, year-month or year-month-day ('-' or '/' between) as its local period.
bool parsePeriod(std::u16string_view s, uint64_t& lo, uint64_t& hi) {
  std::vector<std::u16string_view> parts;
  size_t b = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == u'-' || s[i] == u'/') {
      parts.push_back(s.substr(b, i - b));
      b = i + 1;
    }
  if (parts.empty() || parts.size() > 3 || parts[0].size() != 4) return false;
  int f[3] = {0, 1, 1};
  for (size_t i = 0; i < parts.size(); ++i)
    if (!parseDigits(parts[i], f[i]) || (i > 0 && parts[i].size() > 2)) return false;
  if (f[0] < 1601 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > daysInMonth(f[0], f[1])) return false;
  int e[3] = {f[0], f[1], f[2]};
  if (parts.size() == 1) e[0] += 1;
  else if (parts.size() == 2) e[1] += 1;
  else e[2] += 1;
  return localFiletime(f[0], f[1], f[2], lo) && localFiletime(e[0], e[1], e[2], hi);
}

}  // namespace

bool parseSizeRange(std::u16string_view s, uint64_t& lo, uint64_t& hi) {
  if (const size_t dots = s.find(u".."); dots != std::u16string_view::npos) {
    uint64_t a = 0, b = 0;
    if (!parseBytes(s.substr(0, dots), a) || !parseBytes(s.substr(dots + 2), b)) return false;
    lo = a;
    hi = b;
    return true;
  }
  const Op op = takeOp(s);
  uint64_t n = 0;
  if (!parseBytes(s, n)) return false;
  lo = 0;
  hi = UINT64_MAX;
  switch (op) {
    case Op::Gt:
      if (n == UINT64_MAX) lo = 1, hi = 0;  // nothing
      else lo = n + 1;
      break;
    case Op::Ge: lo = n; break;
    case Op::Lt:
      if (n == 0) lo = 1, hi = 0;
      else hi = n - 1;
      break;
    case Op::Le: hi = n; break;
    case Op::Eq:
    case Op::None: lo = hi = n; break;
  }
  return true;
}

bool parseDateRange(std::u16string_view s, uint64_t& lo, uint64_t& hi) {
  if (const size_t dots = s.find(u".."); dots != std::u16string_view::npos) {
    uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    if (!parsePeriod(s.substr(0, dots), a0, a1) || !parsePeriod(s.substr(dots + 2), b0, b1)) return false;
    lo = a0;
    hi = b1;
    return true;
  }
  const Op op = takeOp(s);
  uint64_t start = 0, end = 0;
  if (!parsePeriod(s, start, end)) return false;
  lo = 0;
  hi = UINT64_MAX;
  switch (op) {
    case Op::Gt: lo = end; break;    // after the whole period
    case Op::Ge: lo = start; break;  // from its start
    case Op::Lt: hi = start; break;  // before it
    case Op::Le: hi = end; break;    // up to its end
    case Op::Eq:
    case Op::None: lo = start, hi = end; break;
  }
  return true;
}

namespace {

bool parseExt(std::u16string_view operand, QueryTerm& t) {
  size_t b = 0;
  for (size_t i = 0; i <= operand.size(); ++i)
    if (i == operand.size() || operand[i] == u';') {
      std::u16string_view e = unquoted(operand.substr(b, i - b));
      if (!e.empty() && e[0] == u'.') e.remove_prefix(1);
      t.exts.push_back(foldedText(e));
      b = i + 1;
    }
  return true;
}

// The kinds that a prefix names. A new kind is a line here and its rule in the filter.
struct Prefix {
  std::string_view text;
  TermKind kind;
  bool (*parse)(std::u16string_view operand, const QueryOptions& o, QueryTerm& t, QueryError& error);
};

constexpr Prefix kPrefixes[] = {
    {"regex:", TermKind::Regex,
     [](std::u16string_view s, const QueryOptions&, QueryTerm& t, QueryError& e) { return parseRegex(s, t, e); }},
    {"size:", TermKind::Size,
     [](std::u16string_view s, const QueryOptions&, QueryTerm& t, QueryError& e) {
       if (parseSizeRange(unquoted(s), t.lo, t.hi)) return true;
       e.code = QueryErrorCode::BadSize;
       return false;
     }},
    {"dm:", TermKind::Date,
     [](std::u16string_view s, const QueryOptions&, QueryTerm& t, QueryError& e) {
       if (parseDateRange(unquoted(s), t.lo, t.hi)) return true;
       e.code = QueryErrorCode::BadDate;
       return false;
     }},
    {"ext:", TermKind::Ext,
     [](std::u16string_view s, const QueryOptions&, QueryTerm& t, QueryError&) { return parseExt(s, t); }},
    {"path:", TermKind::Path,
     [](std::u16string_view s, const QueryOptions&, QueryTerm& t, QueryError& e) {
       if (s.empty()) {
         e.code = QueryErrorCode::EmptyOperand;
         return false;
       }
       return parsePatterns(s, true, t, e);
     }},
    {"file:", TermKind::Files,
     [](std::u16string_view s, const QueryOptions&, QueryTerm&, QueryError& e) {
       if (s.empty()) return true;
       e.code = QueryErrorCode::NoOperand;
       return false;
     }},
    {"folder:", TermKind::Folders,
     [](std::u16string_view s, const QueryOptions&, QueryTerm&, QueryError& e) {
       if (s.empty()) return true;
       e.code = QueryErrorCode::NoOperand;
       return false;
     }},
    {"deleted:", TermKind::Deleted,
     [](std::u16string_view s, const QueryOptions&, QueryTerm&, QueryError& e) {
       if (s.empty()) return true;
       e.code = QueryErrorCode::DeletedOperand;
       return false;
     }},
};

bool parseWord(std::u16string_view raw, const QueryOptions& o, QueryTerm& t, QueryError& error) {
  t.word = std::u16string(raw);
  std::u16string_view rest = raw;
  if (rest[0] == u'!') {
    t.negated = true;
    rest.remove_prefix(1);
    if (rest.empty()) {
      error.code = QueryErrorCode::EmptyNegation;
      return false;
    }
    if (rest[0] == u'!') {
      error.code = QueryErrorCode::DoubleNegation;
      return false;
    }
  }
  for (const Prefix& p : kPrefixes)
    if (startsWithCaseless(rest, p.text)) {
      t.kind = p.kind;
      return p.parse(rest.substr(p.text.size()), o, t, error);
    }
  t.kind = TermKind::Text;
  return parsePatterns(rest, o.box == QueryBox::Dir && o.slashSeparates, t, error);
}

// The byte length of the character at folded[i]: a surrogate pair (two 3-byte
// units) counts as one, a lone surrogate as one.
size_t charBytes(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (c == 0xED && i + 6 <= s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xA0 &&
      static_cast<unsigned char>(s[i + 1]) <= 0xAF && static_cast<unsigned char>(s[i + 3]) == 0xED &&
      static_cast<unsigned char>(s[i + 4]) >= 0xB0)
    return 6;
  return std::min(n, s.size() - i);
}

// '*' and '?' over the whole text: the usual scan that goes back to the last star,
// at most pattern x text steps.
bool wildcardMatches(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == QueryPattern::kStar) {
      starP = ++pi;
      starS = si;
      continue;
    }
    if (pi < p.size() && p[pi] == QueryPattern::kOne) {
      si += charBytes(s, si);
      ++pi;
      continue;
    }
    if (pi < p.size() && p[pi] == s[si]) {
      ++pi;
      ++si;
      continue;
    }
    if (starP == std::string_view::npos) return false;
    pi = starP;
    starS += charBytes(s, starS);
    si = starS;
  }
  while (pi < p.size() && p[pi] == QueryPattern::kStar) ++pi;
  return pi == p.size();
}

// A thread's own copy of a query's regex. The copy is dropped once the query is
// gone (its compiled regex expired), so a thread keeps the regexes of the live
// queries only.
struct CachedRegex {
  uint64_t serial;
  std::weak_ptr<const RE2> alive;
  std::unique_ptr<RE2> re;
};

const RE2& threadRegex(const QueryRegex& r) {
  thread_local std::vector<CachedRegex> cache;
  for (const CachedRegex& c : cache)
    if (c.serial == r.serial) return *c.re;
  std::erase_if(cache, [](const CachedRegex& c) { return c.alive.expired(); });
  if (cache.size() >= kMaxCachedRegexes) cache.erase(cache.begin());
  cache.push_back({r.serial, r.compiled, std::make_unique<RE2>(r.pattern, regexOptions())});
  return *cache.back().re;
}

}  // namespace

std::string_view QueryPattern::longestLiteral() const {
  if (!wildcard) return folded;
  std::string_view best, f = folded;
  size_t b = 0;
  for (size_t i = 0; i <= f.size(); ++i)
    if (i == f.size() || f[i] == kStar || f[i] == kOne) {
      if (i - b > best.size()) best = f.substr(b, i - b);
      b = i + 1;
    }
  return best;
}

bool QueryTerm::plain() const {
  for (const QueryPattern& p : patterns)
    if (p.wildcard) return false;
  return true;
}

bool Query::hasNameSide() const {
  for (const QueryTerm& t : terms)
    if (t.kind == TermKind::Text || t.kind == TermKind::Regex) return true;
  return false;
}

bool parseQuery(std::u16string_view text, const QueryOptions& options, Query& query, QueryError& error) {
  query = Query{};
  error = QueryError{};
  std::vector<Word> words;
  if (!splitWords(text, words, error)) return false;
  for (const Word& w : words) {
    QueryTerm t;
    if (!parseWord(w.raw, options, t, error)) {
      error.word = std::u16string(w.raw);
      query = Query{};
      return false;
    }
    query.terms.push_back(std::move(t));
  }
  return true;
}

std::u16string queryErrorMessageJa(const QueryError& e) {
  std::u16string reason;
  switch (e.code) {
    case QueryErrorCode::None: return {};
    case QueryErrorCode::UnclosedQuote: reason = u"引用符 \" が閉じていません"; break;
    case QueryErrorCode::EmptyNegation: reason = u"! の後に語がありません"; break;
    case QueryErrorCode::DoubleNegation: reason = u"! は重ねられません"; break;
    case QueryErrorCode::EmptyAlternative: reason = u"| の前か後ろが空です"; break;
    case QueryErrorCode::EmptyOperand: reason = u"中身が空です"; break;
    case QueryErrorCode::BadRegex: reason = u"正規表現の誤り: " + kv::fromUtf8(e.detail); break;
    case QueryErrorCode::BadSize: reason = u"サイズの指定が正しくありません (例 size:>1mb size:10kb..2mb)"; break;
    case QueryErrorCode::BadDate:
      reason = u"日付の指定が正しくありません (例 dm:2024 dm:2024-05-17 dm:>=2024-05)";
      break;
    case QueryErrorCode::NoOperand: reason = u"file: と folder: の後には何も書けません"; break;
    case QueryErrorCode::DeletedOperand: reason = u"deleted: の後には何も書けません"; break;
  }
  return u"検索語「" + e.word + u"」: " + reason;
}

std::string queryErrorMessageEn(const QueryError& e) {
  std::string reason;
  switch (e.code) {
    case QueryErrorCode::None: return {};
    case QueryErrorCode::UnclosedQuote: reason = "unclosed quote"; break;
    case QueryErrorCode::EmptyNegation: reason = "nothing after '!'"; break;
    case QueryErrorCode::DoubleNegation: reason = "'!' cannot be doubled"; break;
    case QueryErrorCode::EmptyAlternative: reason = "an empty alternative before or after '|'"; break;
    case QueryErrorCode::EmptyOperand: reason = "nothing to match"; break;
    case QueryErrorCode::BadRegex: reason = "invalid regular expression: " + e.detail; break;
    case QueryErrorCode::BadSize: reason = "not a size (size:>1mb, size:>=10kb, size:10kb..2mb)"; break;
    case QueryErrorCode::BadDate:
      reason = "not a date (dm:2024, dm:2024-05-17, dm:>=2024-05, dm:2023-11..2024-02)";
      break;
    case QueryErrorCode::NoOperand: reason = "file: and folder: take nothing after the colon"; break;
    case QueryErrorCode::DeletedOperand: reason = "deleted: takes nothing after the colon"; break;
  }
  return "word '" + kv::toUtf8(e.word) + "': " + reason;
}

bool patternMatches(const QueryPattern& p, std::string_view folded) {
  if (!p.wildcard) return folded.find(p.folded) != std::string_view::npos;
  return wildcardMatches(p.folded, folded);
}

bool patternsMatch(const std::vector<QueryPattern>& ps, std::string_view folded) {
  for (const QueryPattern& p : ps)
    if (patternMatches(p, folded)) return true;
  return false;
}

namespace {

// The folded text with each surrogate unit (3 bytes from 0xED 0xA0) made UTF-8:
// a pair one 4-byte character, a lone unit U+FFFD. Most texts have none and are
// returned as they are.
std::string_view properUtf8(std::string_view s, std::string& out) {
  if (s.find('\xED') == std::string_view::npos) return s;
  out.clear();
  auto unit = [&s](size_t i) -> int {  // the surrogate at i, -1 when none
    if (i + 3 > s.size() || static_cast<unsigned char>(s[i]) != 0xED) return -1;
    const unsigned char b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < 0xA0) return -1;
    return 0xD000 | ((b1 & 0x3F) << 6) | (static_cast<unsigned char>(s[i + 2]) & 0x3F);
  };
  char buf[4];
  for (size_t i = 0; i < s.size();) {
    const int hi = unit(i);
    if (hi < 0) {
      out.push_back(s[i++]);
      continue;
    }
    const int lo = hi < 0xDC00 ? unit(i + 3) : -1;
    if (lo >= 0xDC00) {
      const char32_t c = 0x10000 + ((char32_t(hi) - 0xD800) << 10) + (char32_t(lo) - 0xDC00);
      out.append(buf, size_t(kv::putUtf8(buf, c) - buf));
      i += 6;
    } else {
      out.append("\xEF\xBF\xBD");
      i += 3;
    }
  }
  return out;
}

}  // namespace

bool regexMatches(const QueryRegex& r, std::string_view folded) {
  thread_local std::string utf8;
  const std::string_view text = properUtf8(folded, utf8);
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), threadRegex(r));
}

bool extMatchesFolded(const QueryTerm& t, std::string_view name) {
  const size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (const std::string& e : t.exts) {
    if (e.find('.') == std::string::npos) {
      if (ext == e) return true;
    } else if (name.size() > e.size() && name.ends_with(e) && name[name.size() - e.size() - 1] == '.') {
      return true;  // "tar.gz": the name ends in ".tar.gz"
    }
  }
  return false;
}

}  // namespace zv
