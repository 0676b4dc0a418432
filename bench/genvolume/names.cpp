#include "genvolume/names.h"

#include <array>
#include <string_view>

namespace zv::genvolume {

namespace {
constexpr std::array<std::u16string_view, 24> kEnglish = {
    u"Report",  u"invoice", u"Budget", u"notes", u"Project", u"draft", u"README",  u"Summary",
    u"photo",   u"IMG",     u"backup", u"Data",  u"config",  u"setup", u"Archive", u"letter",
    u"Meeting", u"plan",    u"Design", u"todo",  u"Music",   u"video", u"Source",  u"My Documents"};
constexpr std::array<std::u16string_view, 12> kOther = {
    u"資料",       u"報告書", u"写真フォルダ",     u"議事録",      u"プロジェクト", u"見積書",
    u"Café crème", u"Résumé", u"Übersicht Straße", u"Dvořák Łódź", u"Документ",     u"Αναφορά"};
constexpr std::array<std::u16string_view, 3> kRare = {u"문서", u"Party\U0001F389", u"Ångström Øresund"};
constexpr std::array<std::u16string_view, 14> kExt = {u".txt", u".docx", u".pdf",  u".jpg", u".png",  u".xlsx", u".log",
                                                      u".dat", u".cpp",  u".html", u".zip", u".mpeg", u".json", u""};

// The remainder picks the list (78% English, 21% other, 1% rare) and the bits from 10 up pick the
// word in it.
std::u16string_view word(uint64_t h) {
  const uint32_t u = static_cast<uint32_t>(h % 1000);
  if (u < 780) return kEnglish[(h >> 10) % kEnglish.size()];
  if (u < 990) return kOther[(h >> 10) % kOther.size()];
  return kRare[(h >> 10) % kRare.size()];
}

// Digits come out lowest first and are then pushed in reverse. The do-while makes 0 give "0"
// rather than nothing.
void appendNumber(std::u16string& s, uint64_t v) {
  char16_t buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  while (n) s.push_back(buf[--n]);
}
}  // namespace

std::u16string childName(uint64_t h, uint32_t index, bool isDir, bool longName) {
  std::u16string s(word(h));
  if ((h >> 20) % 4 == 0) {
    s.push_back(u' ');
    s.append(word(h >> 24));
  }
  if (longName) {
    // The target is at most 239, and "_", ten digits and a five-character extension bring it to
    // exactly 255.
    const size_t target = 200 + (h >> 32) % 40;  // plus the number and extension, at most 255
    uint64_t g = h;
    while (s.size() < target) {
      s.push_back(u'-');
      // Stepping a generator gives new words each round, where h alone would repeat one.
      g = g * 6364136223846793005ull + 1442695040888963407ull;
      s.append(word(g >> 16));
    }
    s.resize(target);
    // The cut can split a surrogate pair, so a high half left at the end is replaced to keep the
    // UTF-16 valid.
    if (!s.empty() && (s.back() >= 0xD800 && s.back() <= 0xDBFF)) s.back() = u'x';
  }
  s.push_back(u'_');
  appendNumber(s, index);
  if (!isDir) s.append(kExt[(h >> 40) % kExt.size()]);
  return s;
}

std::u16string linkName(uint64_t h, uint32_t record) {
  std::u16string s((h >> 8) % 5 == 0 ? u"リンク" : u"Link to ");
  s.append(word(h >> 12));
  s.push_back(u'~');
  appendNumber(s, record);
  s.append(kExt[(h >> 40) % kExt.size()]);
  return s;
}

}  // namespace zv::genvolume
