// The search's query parser and rules: any text as the query of either box (the
// first byte chooses the box and whether the rest is UTF-8 or raw UTF-16, which
// reaches unpaired surrogates), parsed into a query or an error, then the list of
// a small catalogue rebuilt with the search index and with the exact rule alone:
// both must give the same rows.
#include <cstdlib>
#include <memory>

#include "catalogue/store.h"
#include "filelist/file_list_state.h"
#include "filelist/list_filter.h"
#include "kvlib/pool.h"
#include "filelist/query.h"
#include "fuzz_support.h"
#include "kvlib/text.h"
#include "kvlib/ui/list_control.h"

namespace {

struct Catalogue {
  std::unique_ptr<zv::VolumeInfo[]> slots{new zv::VolumeInfo[zv::kVolumeSlots]};
  ~Catalogue() { zv::freeMFT1(slots[0]); }
  Catalogue() {
    zv::VolumeInfo& s = slots[0];
    s.volumeName = "/dev/fuzz";
    s.entryCount = 40;
    s.entries = zv::allocEntries(s.entryCount);
    s.arena = std::make_unique<kv::allocfixeddata>(1 << 16);
    s.ntfsData.BytesPerCluster = 4096;
    s.holdsPaths = true;
    auto put = [&](uint32_t i, std::u16string_view name, uint32_t parent, bool dir, uint64_t size, uint64_t time) {
      zv::MftEntry& e = s.entries[i];
      e.name = s.arena->allocFixedString(name);
      e.parentRecord = parent;
      e.baseRecord = -1;
      e.dataSize = size;
      e.modifiedTime = time;
      if (dir) {
        e.flags = zv::ENTRY_DIRECTORY;
        std::u16string path = i == zv::kRootRecord ? u"\\" : s.entries[parent].dirPath;
        if (i != zv::kRootRecord) path += (path == u"\\" ? u"" : u"\\") + std::u16string(name);
        e.dirPath = s.arena->allocFixedString(path);
      }
      return &e;
    };
    put(5, u".", 5, true, 0, 0);
    put(24, u"docs", 5, true, 0, 133000000000000000ull);
    put(25, u"ﾃﾞｰﾀ", 24, true, 0, 133500000000000000ull);
    put(26, u"Report2024.pdf", 24, false, 1048576, 133600000000000000ull);
    put(27, u"IMG_20240101.jpg", 25, false, 2097152, 133700000000000000ull);
    put(28, u"ＲＥＰＯＲＴ.tar.gz", 5, false, 10240, 0);
    put(29, u"a\xD800z.txt", 25, false, 1, 1);
    put(30, u"カﾞ\x3099ｰ.", 24, false, 7, 2);
    zv::MftEntry st{};
    st.name = s.arena->allocFixedString(u"Zone.Identifier");
    st.dataSize = 26;
    st.baseRecord = 27;
    zv::appendSubEntry(s.entries[27], st, *s.arena);
    zv::MftEntry link{};
    link.name = s.arena->allocFixedString(u"report-link.pdf");
    link.parentRecord = 25;
    link.marks = zv::MARK_HARDLINK;
    link.baseRecord = 26;
    zv::appendSubEntry(s.entries[26], link, *s.arena);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::quietOnce();
  static const bool threads = [] {
    kv::setThreadConfig({.threads = 2});  // the pool's paths with little memory per regex copy
    return true;
  }();
  (void)threads;
  if (size == 0 || size > 4096) return 0;
  const uint8_t mode = data[0];
  std::u16string text;
  if (mode & 1) {
    for (size_t i = 1; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  } else {
    text = kv::fromUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  zv::QueryOptions options;
  options.box = (mode & 2) ? zv::QueryBox::Dir : zv::QueryBox::File;
  options.slashSeparates = (mode & 4) != 0;
  zv::Query query;
  zv::QueryError error;
  if (!zv::parseQuery(text, options, query, error)) {
    if (!error || zv::queryErrorMessageEn(error).empty() || zv::queryErrorMessageJa(error).empty()) std::abort();
    return 0;
  }
  static Catalogue c;
  zv::FileList list;
  (options.box == zv::QueryBox::Dir ? list.search.dirSearchText : list.search.fileSearchText) = text;
  zv::NullListView view;
  list.useSearchIndex = false;
  zv::insertMFTList(list, view, false, false, c.slots.get());
  if (list.queryError) std::abort();  // it parsed above
  const std::vector<zv::ListRow> exact = list.rows;
  list.useSearchIndex = true;
  zv::insertMFTList(list, view, false, false, c.slots.get());
  if (list.rows != exact) std::abort();
  return 0;
}
