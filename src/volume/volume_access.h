// The only place the program touches a volume: the operations of an open volume
// (Volume) and the chunk reader of its $MFT that the load's workers use
// (MftChunkReader). One implementation reads a block device or an image file with
// pread (no shared file position, never a write); one serves bytes from memory for
// tests and fuzzing. Both share the NTFS part: the boot sector, $MFT's run list (through its
// attribute list when $MFT is fragmented), $MFT's $BITMAP and fix-ups.
//
// Thread use: fetchFileRecord is called by one thread at a time; the chunk reader
// and readSectors may be called by several threads at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kvlib/msgbox.h"
#include "ntfs/volume_data.h"

namespace zv {

// Byte access to whatever holds the volume. Implementations must keep no shared
// position: every read names its offset.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly len bytes at offset; false (with error) on a short read or error.
  virtual bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const = 0;
  virtual uint64_t size() const = 0;
  // Hint that [offset, offset + len) will be read soon: the device may start
  // reading it in the background. Nothing happens where there is no device.
  virtual void prefetch(uint64_t offset, uint64_t len) const {
    (void)offset;
    (void)len;
  }
  // Product text and solid-state flag of the disk behind the source (sysfs);
  // empty / false when unknown.
  virtual bool productId(std::string& out, kv::OsError& error) const;
  virtual bool isSolidState(bool& out, kv::OsError& error) const;
  // Whole-disk device number behind the source, -1 when unknown.
  virtual int64_t diskNumber() const { return -1; }
  // Logical sector size of the device (the unit of partition-table addresses).
  virtual uint32_t logicalSectorSize() const { return 512; }
};

// A ByteSource over a file descriptor (block device or regular file), opened
// O_RDONLY | O_CLOEXEC | O_NONBLOCK; FIFOs, sockets and character devices are
// refused. Null with error when the path cannot be opened. A regular file that
// holds a disk image container (E01, VHD, VHDX, VMDK, QCOW) gives the disk inside
// it, or null with why the container cannot be read (container_source.h).
std::unique_ptr<ByteSource> openFileSource(const std::string& path, kv::OsError& error);
// The same over a descriptor that is already open for reading (one that udisks2
// handed over, for example). The source owns fd from here on: it is closed with the
// source, or at once when the call fails.
std::unique_ptr<ByteSource> fileSourceOnDescriptor(int fd, kv::OsError& error);
// A ByteSource over a copy of bytes in memory.
std::unique_ptr<ByteSource> memorySource(std::vector<std::byte> bytes);
// A window [offset, offset + length) of another source (a partition of a disk image).
std::unique_ptr<ByteSource> windowSource(std::shared_ptr<ByteSource> base, uint64_t offset, uint64_t length);

// Size of the record buffer for a record size: 8-byte reference, 4-byte length,
// the record, and slack.
inline size_t recordBufferSize(uint32_t bytesPerRecord) { return size_t(bytesPerRecord) + 31; }

// Layout of a fetched record buffer.
inline constexpr size_t kRecordBufferRefOffset = 0;     // 8 bytes: number returned
inline constexpr size_t kRecordBufferLengthOffset = 8;  // 4 bytes: record length
inline constexpr size_t kRecordBufferHeaderSize = 12;   // the record follows
// In the first 8 bytes after a failed fetch: no record in use at or below the one asked for.
inline constexpr uint64_t kNoRecordBelow = ~uint64_t(0);

// Records of $MFT that no readable part of its run list maps: an extension record
// of $MFT that holds a piece of the run list is damaged, so the records that piece
// maps cannot be found. The rest of $MFT is read as usual.
struct UnreachableRecords {
  uint64_t count = 0;  // 0 on a sound volume
  std::string text;    // names the records (ranges) and why; empty when count is 0
};

// $MFT's records in chunks, for the pipeline's workers, which read $MFT at the
// same time: every call may come from several threads at once, except
// logDamagedRecord. The records fetchFileRecord returns one at a time are those in
// $MFT's bitmap (recordInBitmap) whose fix-ups and in-use flag pass (checkRecord).
class MftChunkReader {
 public:
  virtual ~MftChunkReader() = default;
  // The raw bytes (fix-ups not applied) of records from `high` down towards
  // `low`, in one read of a few of $MFT's runs at most (so that a stop is never
  // kept waiting long): record n goes to out at (n - low) * record size, and
  // lowRead is the lowest record read. False with error when they cannot be read.
  virtual bool readRecords(uint32_t low, uint32_t high, std::span<std::byte> out, uint32_t& lowRead,
                           kv::OsError& error) = 0;
  virtual bool recordInBitmap(uint32_t n) = 0;
  // Applies the fix-ups of record n (raw, as readRecords gives it) in place: null
  // when fetchFileRecord would return it, "" when its own flag says it is not in
  // use, otherwise what is damaged.
  virtual const char* checkRecord(uint32_t n, std::span<std::byte> record) = 0;
  // The debug-log line fetchFileRecord writes for a damaged record (with its cap).
  virtual void logDamagedRecord(uint32_t n, const char* why) = 0;
  // Records low .. high will be read soon: a cold device may start reading them.
  virtual void prefetchRecords(uint32_t low, uint32_t high) = 0;
};

// What a volume offers: geometry, one record, raw bytes, the disk behind it.
class Volume {
 public:
  virtual ~Volume() = default;

  // True for an opened block device or image (raw reading needs no mount on Linux).
  virtual bool isMounted(kv::OsError& error) = 0;
  // Geometry. False for a volume that is not NTFS, with a reason.
  virtual bool getVolumeData(NtfsVolumeData& out, kv::OsError& error) = 0;
  // Fetch record `number` into buffer (recordBufferSize(BytesPerFileRecordSegment)
  // bytes): when it is not in use, the highest in-use record below it. Fix-ups are
  // applied. The buffer's first 8 bytes say which record came back. A record whose
  // fix-ups do not match counts as not in use (debug-log line). False when nothing
  // usable came back: then the first 8 bytes name the in-use record that could not
  // be read, or hold kNoRecordBelow when no record is in use at or below number
  // (an implementation that cannot tell leaves them as they were).
  virtual bool fetchFileRecord(uint32_t number, std::span<std::byte> buffer, kv::OsError& error) = 0;
  // Raw read of len bytes at a byte offset of the volume, traced and logged; false
  // on failure.
  virtual bool readSectors(uint64_t offset, void* buffer, uint32_t len) = 0;
  // Product text of the disk (empty when unknown); false when the query failed.
  virtual bool getDeviceProductID(std::string& out) = 0;
  // Solid-state flag; false (and out false) when unknown.
  virtual bool getDeviceIsSSD(bool& out) = 0;
  // Whole-disk device number, -1 when unknown (disk grouping).
  virtual int64_t diskNumber() const = 0;
  // What the volume could not map of $MFT (fetchFileRecord treats those records as
  // not in use). Known once getVolumeData succeeds.
  virtual UnreachableRecords unreachableRecords() const { return {}; }
  // The chunk reader over this volume's $MFT, owned by the volume; null for a
  // volume that serves no records in chunks (a load then finds no record in use).
  virtual MftChunkReader* chunkReader() { return nullptr; }
};

// Opens a volume. `devicePath` is a block device, an image file of one NTFS volume, or
// "image@N" for partition N of a disk image. Null with error on failure: a path
// that does not exist or cannot be opened gives the system error.
std::unique_ptr<Volume> openVolume(const std::string& devicePath, kv::OsError& error);
// The bytes of the volume that devicePath names, as openVolume reads them
// ("image@N" a partition, "DRIVE#vssK" a snapshot). Null with error on failure.
std::shared_ptr<ByteSource> openDriveSource(const std::string& devicePath, kv::OsError& error);
// The same over any byte source (tests, fuzzing, partitions).
// A source that holds no readable NTFS volume still opens: getVolumeData and
// fetchFileRecord then fail with the reason (why it is not NTFS, or the read error).
std::unique_ptr<Volume> openVolumeOn(std::shared_ptr<ByteSource> source, kv::OsError& error);

// A drive token names one or more volumes: an image holding a partition table
// names each of its NTFS partitions ("disk.img@1", "disk.img@3"); a mount point
// names its device; anything else names itself (as an absolute path).
// Never fails: a path that cannot be read is returned unchanged, and opening it
// reports the error later.
std::vector<std::string> expandDriveString(const std::string& token);

// "path@N": the path and the partition number (1 or more), when the text has that
// form and the whole text does not name an existing file itself.
bool splitPartitionSuffix(const std::string& s, std::string& path, uint32_t& number);

}  // namespace zv
