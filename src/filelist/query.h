// The query language of the two search boxes (and of --list --name/--dir): the
// text is cut into words at spaces (a "quoted" part keeps its spaces), at most 32,
// and every word must match. A word is a term:
//
//   text          a substring of the name, case- and width-folded (fold.h)
//   "some text"   the same, taken literally with its spaces (no operator inside)
//   !word         negation: kept when word does not match
//   a|b|c         alternatives: any one matches (texts, phrases, wildcards)
//   *.txt  a?c    a wildcard pattern over the whole name
//   regex:P       an RE2 regular expression, case-insensitive, unanchored, over
//                 the width-folded name
//   size:>1mb     the row's size: > >= < <= =, a..b; b kb mb gb tb (1024-based)
//   dm:2024-05    the shown timestamp's local date: a year, month or day, with
//                 > >= < <= = or a..b (whole periods)
//   ext:jpg;png   the extension equals one of them; ext: alone: no extension
//   path:text     text or a wildcard pattern against the row's whole path
//   file: folder: only files, only directories
//   deleted:      only rows of deleted records (read with --deleted)
//
// Any other word with a colon is a plain substring. The query is parsed once into
// a value (a list of terms, each a kind and its operands) that the rebuild of the
// list, the search index and --list all use; the exact rules of the terms are
// here, the row side (size, date, path of a row) in the list filter.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace zv {

// Which box a query is typed in: name-side terms match the name in the file box
// and the directory path in the directory box.
enum class QueryBox { File, Dir };

enum class TermKind : uint8_t {
  Text,     // patterns against the name side
  Regex,    // regex against the name side
  Size,     // lo..hi bytes, both included
  Date,     // lo..hi FILETIME, lo included, hi not
  Ext,      // exts
  Path,     // patterns against the row's whole path
  Files,    // only rows of files
  Folders,  // only rows of directories
  Deleted,  // only rows of deleted records
};

// One text or wildcard pattern, folded as the search index folds names. In a
// wildcard pattern kStar and kOne (bytes that folded UTF-8 never holds) stand for
// '*' and '?'.
struct QueryPattern {
  static constexpr char kStar = char(0xFF);
  static constexpr char kOne = char(0xFE);
  bool wildcard = false;
  std::string folded;
  // The longest run of literal bytes: a name that matches contains it.
  std::string_view longestLiteral() const;
};

// A compiled regular expression: one RE2 per thread (a shared one serialises the
// threads on its lock), and what the search index can answer for it.
struct QueryRegex {
  std::string pattern;
  uint64_t serial = 0;  // names this regex in the threads' caches
  std::shared_ptr<const re2::RE2> compiled;
  // Folded literals of which every match contains one, when the regex has such a
  // set; otherwise every name is a candidate.
  bool filtered = false;
  std::vector<std::string> atoms;
};

struct QueryTerm {
  TermKind kind = TermKind::Text;
  bool negated = false;
  std::u16string word;                 // as typed, for messages
  std::vector<QueryPattern> patterns;  // Text, Path: any one matches
  std::shared_ptr<QueryRegex> regex;   // Regex
  uint64_t lo = 0, hi = UINT64_MAX;    // Size, Date
  std::vector<std::string> exts;       // Ext: folded; "" = no extension
  // True when every pattern is a plain substring (the index answers it exactly).
  bool plain() const;
};

struct Query {
  std::vector<QueryTerm> terms;
  bool empty() const { return terms.empty(); }
  // True when some term matches the name side (the directory box: a path is needed).
  bool hasNameSide() const;
};

enum class QueryErrorCode : uint8_t {
  None,
  UnclosedQuote,
  EmptyNegation,
  DoubleNegation,
  EmptyAlternative,
  EmptyOperand,
  BadRegex,
  BadSize,
  BadDate,
  NoOperand,
  DeletedOperand,
};

struct QueryError {
  QueryErrorCode code = QueryErrorCode::None;
  std::u16string word;  // the word that cannot be used
  std::string detail;   // RE2's message for BadRegex
  explicit operator bool() const { return code != QueryErrorCode::None; }
};

struct QueryOptions {
  QueryBox box = QueryBox::File;
  bool slashSeparates = false;  // '/' in a name-side text stands for '\' (--dir)
};

// Parses text (trimmed or not); false with error set when a word cannot be used.
bool parseQuery(std::u16string_view text, const QueryOptions& options, Query& query, QueryError& error);

// The reason and the word, for the window (Japanese) and for --list (English).
std::u16string queryErrorMessageJa(const QueryError& error);
std::string queryErrorMessageEn(const QueryError& error);

// Exact rules. folded: the text folded as fold.h folds it.
bool patternMatches(const QueryPattern& p, std::string_view folded);
bool patternsMatch(const std::vector<QueryPattern>& ps, std::string_view folded);
// A regex runs over the folded text (fold.h: case and width folded, so that it
// finds what a plain word finds), with its surrogate units made proper UTF-8.
bool regexMatches(const QueryRegex& r, std::string_view folded);
// An ext: term on a folded name: the text after its last dot (a full-width dot
// folds to one) equals one of the list, or the name ends in ".a.b" for "a.b".
bool extMatchesFolded(const QueryTerm& t, std::string_view folded);

// The local-time period of a date term as FILETIME [lo, hi); exposed for tests.
bool parseDateRange(std::u16string_view text, uint64_t& lo, uint64_t& hi);
bool parseSizeRange(std::u16string_view text, uint64_t& lo, uint64_t& hi);

}  // namespace zv
