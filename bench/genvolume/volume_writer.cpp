/*
 * Writes a whole NTFS image in two passes over the plan. The first pass, run in parallel by chunks
 * of MFT records, only measures how many data clusters each chunk and how many index blocks each
 * directory needs. Prefix sums then give each chunk and directory its own range of clusters, so
 * the second pass can build and write them in parallel without sharing an allocator. The root
 * directory, system records, bitmaps and boot sectors follow once the workers have ended. Both
 * passes must compute identical sizes, which holds because they derive everything from the same
 * plan.
 */
#include "genvolume/volume_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "genvolume/index_tree.h"
#include "genvolume/ntfs_write.h"
#include "genvolume/plan.h"
#include "genvolume/system_files.h"
#include "genvolume/upcase.h"
#include "ntfs/ondisk.h"

namespace zv::genvolume {
namespace on = zv::ntfs;

namespace {

// With 1024-byte records a chunk is 16,384 records. A chunk is also the unit in which data
// clusters are reserved, so changing this can move file data in the image.
constexpr uint32_t kChunkBytes = 16u << 20;  // MFT bytes one worker builds and writes at once

// Owns the descriptor of the output file; the atomic member makes the class non-copyable, so there
// is a single owner. Several threads may call write at once, since pwrite takes its own offset and
// the byte count is atomic. Failed calls throw with the path and the system's message.
class Image {
 public:
  explicit Image(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("open");
  }
  ~Image() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Ranges that are never written afterwards read as zeros. The clusters of non-resident files
  // rely on this: their contents are not written at all.
  void resize(uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("ftruncate");
  }
  void write(uint64_t offset, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    // pwrite may store fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated.
    while (size) {
      const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("pwrite");
      p += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
    }
  }
  // Closing explicitly lets an error that shows up only now reach the caller; the destructor
  // ignores the result.
  void close() {
    if (::close(fd_) != 0) fail("close");
    fd_ = -1;
  }
  uint64_t written() const { return written_; }

 private:
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + " " + path_ + ": " + std::strerror(errno));
  }
  std::string path_;
  int fd_ = -1;
  std::atomic<uint64_t> written_{0};
};

// Runs fn(i) for i in [0, n) on a few threads; rethrows the first error.
template <class Fn>
void parallelFor(size_t n, unsigned threads, Fn fn) {
  std::atomic<size_t> next{0};
  std::exception_ptr error;
  std::mutex m;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // Workers draw indices from a shared counter, so a slow chunk does not hold up the others.
      // All of them call the same fn, which must therefore bear concurrent calls.
      for (size_t i; (i = next++) < n;) {
        try {
          fn(i);
        } catch (...) {
          std::lock_guard lock(m);
          if (!error) error = std::current_exception();
          // Moves the counter to the end so that no further work is handed out; calls already
          // running finish first.
          next = n;
        }
      }
    });
  for (auto& t : pool) t.join();
  // The threads have been joined, so error can be read without the lock.
  if (error) std::rethrow_exception(error);
}

IndexKey keyFor(const FileNameInfo& fn, uint64_t ref) {
  IndexKey k;
  k.fileRef = ref;
  k.value.resize(fileNameValueSize(fn.name.size()));
  writeFileName(k.value.data(), fn);
  return k;
}

// The result points into k.value and is valid only while that buffer lives. The length counts
// UTF-16 units, not bytes.
std::u16string_view keyName(const IndexKey& k) {
  const auto len = static_cast<size_t>(k.value[on::fname::kNameLength]);
  return {reinterpret_cast<const char16_t*>(k.value.data() + on::fname::kName), len};
}

// The entries of directory d in collation order: its children, the second
// names linked into it and, for the root, the system files.
std::vector<IndexKey> dirKeys(const Plan& p, uint32_t d, const std::vector<IndexKey>* extra) {
  std::vector<IndexKey> keys;
  const Dir& dir = p.dirs[d];
  for (uint32_t r = dir.firstChild; r < dir.firstChild + dir.childCount; ++r) {
    const FileSpec s = specFor(p, r);
    keys.push_back(keyFor(fileNameOf(p, s, false), fileRef(r, 1)));
  }
  // A second name gives another entry with the same file reference, but with this directory as
  // parent and the link's name.
  for (uint32_t i = p.linkStart[d]; i < p.linkStart[d + 1]; ++i) {
    const uint32_t r = p.linkRecords[i];
    const FileSpec s = specFor(p, r);
    keys.push_back(keyFor(fileNameOf(p, s, true), fileRef(r, 1)));
  }
  if (extra) keys.insert(keys.end(), extra->begin(), extra->end());
  // Names are upcased once here instead of in every comparison. Sorting positions instead of keys
  // keeps up[] and keys[] aligned until the order is known, and then each key moves only once.
  std::vector<std::u16string> up(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) up[i] = upcased(keyName(keys[i]));
  std::vector<uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return collateUpcased(up[a], up[b]) < 0; });
  std::vector<IndexKey> sorted;
  sorted.reserve(keys.size());
  for (uint32_t i : order) sorted.push_back(std::move(keys[i]));
  return sorted;
}

// One bit per block, rounded up to 8 bytes: 64 blocks need 8 bytes, 65 need 16, and none need 0.
uint32_t indexBitmapBytes(uint32_t blocks) { return align8((blocks + 7) / 8); }

// Builds a directory's index so that the root, $INDEX_ALLOCATION and $BITMAP
// fit in the record next to $STANDARD_INFORMATION and the names.
BuiltIndex dirIndex(const std::vector<IndexKey>& keys, uint32_t recordSize, uint32_t namesBytes, bool write) {
  // The room for the index root depends on the size of the bitmap, which depends on the number of
  // blocks, which depends on that room. So it starts with 8 bytes and rebuilds with a larger
  // bitmap when needed: 70 blocks call for 16 bytes, and the second try has room for up to 128.
  // The bitmap only grows, so the loop ends.
  uint32_t bitmap = 8;
  for (;;) {
    // Space for the allocation and bitmap attributes is set aside even if the index turns out
    // small. The run list gets a fixed 18 bytes, so the result does not depend on a cluster
    // position, which the first pass does not know yet.
    const uint32_t fixed = recordAttrOffset(recordSize) + kEndMarkerSize + residentAttrSize(0, kStdInfoSize) +
                           namesBytes + residentAttrSize(4, 0) + nonResidentAttrSize(4, 18) +
                           residentAttrSize(4, bitmap);
    BuiltIndex idx = buildIndex(keys, recordSize - fixed, write);
    if (indexBitmapBytes(idx.blockCount) <= bitmap) return idx;
    bitmap = indexBitmapBytes(idx.blockCount);
  }
}

// Expects an index from dirIndex, built for the same record size and with namesBytes covering
// these names, since that is what left room for the attributes added here. A directory has one
// name, hence the link count of 1.
void writeDirRecord(std::byte* buf, uint32_t rs, uint32_t r, uint16_t seq, const Times& t, uint32_t siFlags,
                    std::span<const FileNameInfo> names, const BuiltIndex& idx, uint64_t indxLcn) {
  RecordWriter w(buf, rs, r, seq, on::rec::kFlagInUse | on::rec::kFlagDirectory);
  writeStdInfo(w.resident(on::kAtStandardInformation, {}, kStdInfoSize), t, siFlags, 0);
  for (const FileNameInfo& fn : names)
    writeFileName(w.resident(on::kAtFileName, {}, fileNameValueSize(fn.name.size()), true), fn);
  std::memcpy(w.resident(on::kAtIndexRoot, u"$I30", static_cast<uint32_t>(idx.root.size())), idx.root.data(),
              idx.root.size());
  // A small index lives in the root alone and gets neither $INDEX_ALLOCATION nor $BITMAP.
  if (idx.large) {
    // The blocks are contiguous and each is one cluster, so the block count serves as the run
    // length.
    const Run run{indxLcn, idx.blockCount};
    const uint64_t bytes = uint64_t{idx.blockCount} * kIndexBlockSize;
    w.nonResident(on::kAtIndexAllocation, u"$I30", std::span(&run, 1), bytes, bytes);
    const uint32_t bmBytes = indexBitmapBytes(idx.blockCount);
    std::byte* bm = w.resident(on::kAtBitmap, u"$I30", bmBytes);
    // Every block is in use. The bits are ORed in, so the value has to start out as zeros.
    for (uint32_t b = 0; b < idx.blockCount; ++b) bm[b / 8] |= std::byte(1u << (b % 8));
  }
  w.finish(1);
}

// Splits clusters into runs separated by one free cluster each; returns the clusters consumed.
uint64_t allocateRuns(uint64_t lcn, uint64_t clusters, uint32_t fragments, std::vector<Run>* runs,
                      std::vector<uint64_t>* gaps) {
  // Ten clusters in three fragments from 100 become 100..103, 105..107 and 109..111, with gaps at
  // 104 and 108, and 12 is returned. That count does not depend on lcn, so the first pass can ask
  // for it with lcn 0 and null lists.
  uint64_t at = lcn;
  for (uint32_t i = 0; i < fragments; ++i) {
    const uint64_t len = clusters / fragments + (i < clusters % fragments ? 1 : 0);
    if (runs) runs->push_back({at, len});
    at += len;
    if (i + 1 < fragments) {
      if (gaps) gaps->push_back(at);
      ++at;
    }
  }
  return at - lcn;
}

void fillContent(std::byte* p, uint64_t size, uint32_t r) {
  char line[48];
  // The longest line is 33 characters, for a ten-digit number, so it is never cut and n is never
  // 0. The last copy is shortened to end at size.
  const int n = std::snprintf(line, sizeof line, "Zorvik benchmark file %u\n", r);
  for (uint64_t i = 0; i < size; i += static_cast<uint64_t>(n))
    std::memcpy(p + i, line, std::min<uint64_t>(static_cast<uint64_t>(n), size - i));
}

// Builds the record in buf from a specFor result. specFor has already chosen resident or not by
// the room left beside the names and the stream, so the exceptions here mean that its sum and
// these attributes have drifted apart.
void writeFileRecord(std::byte* buf, const Plan& p, uint32_t r, const FileSpec& s, const std::vector<Run>& runs) {
  RecordWriter w(buf, p.recordSize, r, 1, on::rec::kFlagInUse);
  writeStdInfo(w.resident(on::kAtStandardInformation, {}, kStdInfoSize), s.times, s.attributes, 0);
  for (bool link : {false, true}) {
    if (link && !s.hasLink) continue;
    const FileNameInfo fn = fileNameOf(p, s, link);
    writeFileName(w.resident(on::kAtFileName, {}, fileNameValueSize(fn.name.size()), true), fn);
  }
  if (s.resident) {
    std::byte* v = w.resident(on::kAtData, {}, static_cast<uint32_t>(s.size));
    if (!v) throw std::logic_error("resident data does not fit");
    fillContent(v, s.size, r);
  } else if (!w.nonResident(on::kAtData, {}, runs, s.size, s.size)) {
    throw std::logic_error("run list does not fit");
  }
  // The named $DATA comes after the unnamed one, because attributes of one type are ordered by
  // name.
  if (s.hasStream) {
    std::byte* v = w.resident(on::kAtData, kStreamName, static_cast<uint32_t>(kStreamValue.size()));
    if (!v) throw std::logic_error("stream does not fit");
    std::memcpy(v, kStreamValue.data(), kStreamValue.size());
  }
  w.finish(static_cast<uint16_t>(s.linkCount()));
}

// Sets the bits [from, to), lowest bit of each byte first: single bits up to a byte boundary, then
// whole bytes, then the rest. For 3 to 20 that is bits 3..7, byte 1, and bits 16..19. from must
// not exceed to, as the difference is unsigned.
void setBits(std::vector<uint8_t>& bm, uint64_t from, uint64_t to) {
  for (; from < to && from % 8; ++from) bm[from / 8] |= static_cast<uint8_t>(1u << (from % 8));
  if (to - from >= 8) {
    std::memset(bm.data() + from / 8, 0xFF, (to - from) / 8);
    from += (to - from) / 8 * 8;
  }
  for (; from < to; ++from) bm[from / 8] |= static_cast<uint8_t>(1u << (from % 8));
}

}  // namespace

GenStats generateVolume(const GenOptions& opts) {
  const auto start = std::chrono::steady_clock::now();
  const auto phase = [&](const char* what) {
    if (opts.verbose)
      std::fprintf(stderr, "%8.2f s  %s\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), what);
  };
  const uint32_t rs = opts.recordSize;
  // hardware_concurrency may return 0 when it cannot tell, and parallelFor does nothing without a
  // thread.
  const unsigned threads = opts.threads ? opts.threads : std::max(1u, std::thread::hardware_concurrency());
  const Plan plan = makePlan(opts.records, opts.seed, rs);
  const uint32_t N = plan.records;
  upcaseTable();  // built once before the workers use it
  phase("plan");

  // Record chunks and the directories whose records lie in each.
  const uint32_t chunkRecords = kChunkBytes / rs;
  const size_t chunks = (N + chunkRecords - 1) / chunkRecords;
  const auto chunkBegin = [&](size_t c) {
    // The first chunk starts at record 27, since the system records and the root are built
    // separately at the end.
    return std::max<uint32_t>(kFirstUserRecord, static_cast<uint32_t>(c * chunkRecords));
  };
  const auto chunkEnd = [&](size_t c) {
    return static_cast<uint32_t>(std::min<uint64_t>(N, (c + 1) * uint64_t{chunkRecords}));
  };
  const auto firstDirAt = [&](uint32_t record) {
    // Works because plan.dirs is in record order. It returns dirs.size() when no directory
    // follows, which is still a valid index into dirBlocks with its extra slot.
    return static_cast<uint32_t>(std::lower_bound(plan.dirs.begin(), plan.dirs.end(), record,
                                                  [](const Dir& d, uint32_t r) { return d.record < r; }) -
                                 plan.dirs.begin());
  };

  VolumeLayout l;
  l.recordSize = rs;
  l.records = N;
  l.serial = mix(opts.seed, 0, 99);
  l.times.creation = l.times.modified = l.times.mftChanged = l.times.accessed = 131907744000000000ull;

  // Pass 1: data clusters per chunk and index blocks per directory.
  std::vector<uint64_t> chunkClusters(chunks, 0);
  std::vector<uint64_t> dirBlocks(plan.dirs.size() + 1, 0);
  // Sizes and positions in these keys are still unset, but their lengths and names are final, and
  // the number of index blocks depends on nothing else in them.
  const std::vector<IndexKey> placeholderSys = rootSystemKeys(l);
  std::atomic<uint32_t> levels{0};
  const uint32_t rootNameBytes = residentAttrSize(0, fileNameValueSize(1));
  // Each call fills only its own chunk's total and the entries of directories in that chunk, so
  // these vectors need no lock.
  parallelFor(chunks, threads, [&](size_t c) {
    uint64_t clusters = 0;
    for (uint32_t r = chunkBegin(c); r < chunkEnd(c); ++r) {
      if (plan.dirOrdinal[r] != kNotDir) {
        const uint32_t d = plan.dirOrdinal[r];
        const FileSpec s = specFor(plan, r);
        const BuiltIndex idx = dirIndex(dirKeys(plan, d, nullptr), rs,
                                        residentAttrSize(0, fileNameValueSize(s.name.size())), false);
        dirBlocks[d] = idx.blockCount;
        // Raises levels to this value unless it is already as high. A failed exchange reloads
        // seen, so a larger value stored by another thread is kept.
        for (uint32_t seen = levels; idx.blockLevels > seen && !levels.compare_exchange_weak(seen, idx.blockLevels);) {
        }
      } else {
        const FileSpec s = specFor(plan, r);
        if (!s.resident) clusters += allocateRuns(0, s.clusters(), s.fragments, nullptr, nullptr);
      }
    }
    chunkClusters[c] = clusters;
  });
  // The root's record lies below the first chunk, and its index also holds the system files, so it
  // is measured here.
  dirBlocks[0] = dirIndex(dirKeys(plan, 0, &placeholderSys), rs, rootNameBytes, false).blockCount;

  phase("sizes of data and indexes");
  // Layout: boot, mirror, log, attribute table, upcase, first MFT extent, MFT
  // bitmap, file data, second MFT extent, index blocks, cluster bitmap, free tail.
  uint64_t lcn = kBootClusters;
  l.mirrLcn = lcn;
  l.mirrClusters = (uint64_t{l.mirrorRecords()} * rs + kClusterSize - 1) / kClusterSize;
  lcn += l.mirrClusters;
  l.logLcn = lcn;
  l.logClusters = kLogFileBytes / kClusterSize;
  lcn += l.logClusters;
  l.attrDefLcn = lcn++;
  l.upcaseLcn = lcn;
  lcn += kUpcaseBytes / kClusterSize;
  const uint64_t mftClusters = (l.mftBytes() + kClusterSize - 1) / kClusterSize;
  // The MFT is deliberately split in two. The smallest plan, 28 records of 1024 bytes, takes 7
  // clusters, split into 3 and 4, so neither run is empty.
  const uint64_t ext1 = std::max<uint64_t>(1, mftClusters / 2);
  l.mftRuns.push_back({lcn, ext1});
  lcn += ext1;
  l.mftBitmapBytes = align8((N + 7) / 8);
  l.mftBitmapLcn = lcn;
  l.mftBitmapClusters = (l.mftBitmapBytes + kClusterSize - 1) / kClusterSize;
  lcn += l.mftBitmapClusters;
  std::vector<uint64_t> chunkLcn(chunks);
  for (size_t c = 0; c < chunks; ++c) {
    // Each chunk gets exactly the clusters it counted, gaps included, so workers can place their
    // files without consulting each other.
    chunkLcn[c] = lcn;
    lcn += chunkClusters[c];
  }
  l.mftRuns.push_back({lcn, mftClusters - ext1});
  lcn += mftClusters - ext1;
  const uint64_t indxLcn = lcn;
  // Turns counts into starting positions, relative to indxLcn: 2, 0, 3 and the spare 0 become 0,
  // 2, 2, 5. From here on a directory's count is the difference to the next entry, and the last
  // entry is the total.
  std::exclusive_scan(dirBlocks.begin(), dirBlocks.end(), dirBlocks.begin(), uint64_t{0});
  lcn += dirBlocks.back();
  l.bitmapLcn = lcn;
  const uint64_t tail = std::max<uint64_t>(256, lcn / 100);
  l.bitmapClusters = 1;
  // The bitmap must cover its own clusters too, so it is enlarged until it fits. With bitmapLcn
  // 40000 and a tail of 400, one cluster would need 5056 bytes; with two, 5056 bytes fit into
  // 8192.
  for (;;) {
    l.nrClusters = l.bitmapLcn + l.bitmapClusters + tail;
    l.bitmapBytes = align8(static_cast<uint32_t>((l.nrClusters + 7) / 8));
    if (l.bitmapBytes <= l.bitmapClusters * kClusterSize) break;
    l.bitmapClusters = (l.bitmapBytes + kClusterSize - 1) / kClusterSize;
  }
  const uint64_t imageBytes = (l.nrClusters + 1) *
                              kClusterSize;  // the backup boot sector ends the last partial cluster
  const uint64_t ext1Records = ext1 * kClusterSize / rs;
  const auto recordOffset = [&](uint64_t r) {
    return r < ext1Records ? l.mftRuns[0].lcn * kClusterSize + r * rs
                           : l.mftRuns[1].lcn * kClusterSize + (r - ext1Records) * rs;
  };

  // The image grows under a temporary name, so a failure while building leaves an existing file at
  // opts.out as it was.
  const std::string tmp = opts.out + ".tmp";
  Image img(tmp);
  img.resize(imageBytes);
  const auto writeRecords = [&](uint64_t first, const std::byte* recs, uint64_t count) {
    while (count) {
      // Splits a write that crosses from the first MFT extent into the second. If the first holds
      // 12 records, five records from number 10 are written as two and then three.
      const uint64_t n = first < ext1Records ? std::min(count, ext1Records - first) : count;
      img.write(recordOffset(first), recs, n * rs);
      first += n;
      recs += n * rs;
      count -= n;
    }
  };

  // Pass 2: user records and directory indexes.
  std::vector<std::vector<uint64_t>> gaps(chunks);
  std::atomic<uint64_t> streams{0};  // stream names: a linked file's stream shows under both
  parallelFor(chunks, threads, [&](size_t c) {
    const uint32_t lo = chunkBegin(c), hi = chunkEnd(c);
    if (lo >= hi) return;
    std::vector<std::byte> recs(size_t{hi - lo} * rs);
    const uint32_t dLo = firstDirAt(lo), dHi = firstDirAt(hi);
    // The directories of a chunk have consecutive ordinals and so adjacent index blocks, which
    // lets one buffer and one write cover them all.
    std::vector<std::byte> blocks((dirBlocks[dHi] - dirBlocks[dLo]) * kIndexBlockSize);
    uint64_t cursor = chunkLcn[c];
    uint64_t chunkStreams = 0;
    std::vector<Run> runs;
    for (uint32_t r = lo; r < hi; ++r) {
      std::byte* buf = recs.data() + size_t{r - lo} * rs;
      const FileSpec s = specFor(plan, r);
      if (s.isDir) {
        const uint32_t d = plan.dirOrdinal[r];
        const FileNameInfo fn = fileNameOf(plan, s, false);
        const BuiltIndex idx = dirIndex(dirKeys(plan, d, nullptr), rs,
                                        residentAttrSize(0, fileNameValueSize(fn.name.size())), true);
        // The space was reserved from the first count. A larger index would run into the blocks of
        // the next directory.
        if (idx.blockCount != dirBlocks[d + 1] - dirBlocks[d])
          throw std::logic_error("index size changed between passes");
        std::memcpy(blocks.data() + (dirBlocks[d] - dirBlocks[dLo]) * kIndexBlockSize, idx.blocks.data(),
                    idx.blocks.size());
        writeDirRecord(buf, rs, r, 1, s.times, s.attributes, std::span(&fn, 1), idx, indxLcn + dirBlocks[d]);
      } else {
        // The vector is reused between files and has to be empty before allocateRuns appends to
        // it.
        runs.clear();
        if (!s.resident) cursor += allocateRuns(cursor, s.clusters(), s.fragments, &runs, &gaps[c]);
        writeFileRecord(buf, plan, r, s, runs);
        chunkStreams += s.hasStream ? s.linkCount() : 0;
      }
    }
    writeRecords(lo, recs.data(), hi - lo);
    if (!blocks.empty()) img.write((indxLcn + dirBlocks[dLo]) * kClusterSize, blocks.data(), blocks.size());
    streams += chunkStreams;
  });

  phase("user records and indexes written");
  // The root directory, with the system files in its index.
  std::vector<std::byte> sys(size_t{kFirstUserRecord} * rs);
  {
    // Built again now that the layout is complete, so the entries carry the real sizes of the
    // system files.
    const std::vector<IndexKey> sysKeys = rootSystemKeys(l);
    const BuiltIndex idx = dirIndex(dirKeys(plan, 0, &sysKeys), rs, rootNameBytes, true);
    if (idx.blockCount != dirBlocks[1] - dirBlocks[0]) throw std::logic_error("root index size changed");
    if (!idx.blocks.empty()) img.write((indxLcn + dirBlocks[0]) * kClusterSize, idx.blocks.data(), idx.blocks.size());
    FileNameInfo fn;
    // The root is its own parent, and its sequence number is 5, as in its record.
    fn.parentRef = fileRef(kRootRecord, kRootRecord);
    fn.times = l.times;
    fn.attributes = kSystemFlags | kFaDirectoryIndex;
    fn.nameSpace = kNsWin32AndDos;
    fn.name = u".";
    writeDirRecord(sys.data() + size_t{kRootRecord} * rs, rs, kRootRecord, kRootRecord, l.times,
                   kSystemFlags | kFaArchive, std::span(&fn, 1), idx, indxLcn + dirBlocks[0]);
  }
  writeSystemRecords(l, sys.data());  // the other records below 27
  writeRecords(0, sys.data(), kFirstUserRecord);
  // The mirror is copied from the same finished buffer, so it matches the first four MFT records
  // byte for byte.
  img.write(l.mirrLcn * kClusterSize, sys.data(), size_t{l.mirrorRecords()} * rs);

  {  // $MFT's bitmap: everything in use but the free records 16..23
    std::vector<uint8_t> bm(l.mftBitmapBytes, 0);
    setBits(bm, 0, 16);
    setBits(bm, 24, N);
    img.write(l.mftBitmapLcn * kClusterSize, bm.data(), bm.size());
  }
  {  // $Bitmap: every cluster up to the end of $Bitmap itself, except the gaps between fragments
    std::vector<uint8_t> bm(l.bitmapBytes, 0);
    setBits(bm, 0, l.bitmapLcn + l.bitmapClusters);
    // Cleared only after the bulk fill, which has set these bits along with the rest. The free
    // tail was never set.
    for (const auto& g : gaps)
      for (uint64_t c : g) bm[c / 8] &= static_cast<uint8_t>(~(1u << (c % 8)));
    img.write(l.bitmapLcn * kClusterSize, bm.data(), bm.size());
  }
  {
    const std::vector<uint8_t> log(kLogFileBytes, 0xFF);  // an empty, clean log
    img.write(l.logLcn * kClusterSize, log.data(), log.size());
    const std::vector<std::byte> attrDef = attrDefTable();
    img.write(l.attrDefLcn * kClusterSize, attrDef.data(), attrDef.size());
    const std::vector<std::byte> upcase = upcaseData();
    img.write(l.upcaseLcn * kClusterSize, upcase.data(), upcase.size());
    const std::vector<std::byte> boot = bootSector(l);
    img.write(0, boot.data(), boot.size());
    // The backup copy occupies the very last sector, right behind the nrClusters full clusters and
    // the partial one's first sectors.
    img.write(imageBytes - kSectorSize, boot.data(), boot.size());
  }
  const uint64_t written = img.written();
  // Closed before the old image is removed, so an error reported by close still leaves that one in
  // place.
  img.close();
  phase("metadata written");
  // Removing an older image first keeps ext4 from flushing the new one on rename.
  if (::unlink(opts.out.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("unlink " + opts.out + ": " + std::strerror(errno));
  if (std::rename(tmp.c_str(), opts.out.c_str()) != 0)
    throw std::runtime_error("rename " + tmp + ": " + std::strerror(errno));

  GenStats st;
  // The root is not counted as a directory, and the system files are left out of the file count.
  st.dirs = plan.dirs.size() - 1;
  st.files = N - kFirstUserRecord - st.dirs;
  st.links = plan.linkRecords.size();
  st.streams = streams;
  st.maxDepth = plan.maxDepth;
  st.clusters = l.nrClusters;
  st.indexBlocks = dirBlocks.back();
  st.indexLevels = levels;
  st.imageBytes = imageBytes;
  st.writtenBytes = written;
  return st;
}

}  // namespace zv::genvolume
