/*
 * Reads an item's times from its record on the volume, merges them with the catalogue entry into
 * label and value lines, and describes the dialog that lists those lines. readRecordTimes does the
 * device access and hands the record's bytes to recordTimes, which only parses. A failed read is
 * not fatal: its error text travels in RecordTimes, and propertyLines shows it where the times
 * would stand. propertiesWindowDesc takes finished text, so the dialog needs neither the catalogue
 * nor the volume.
 */
#include "filelist/properties_window.h"

#include <array>
#include <memory>

#include "filelist/cell_text.h"
#include "filelist/local_time.h"
#include "kvlib/text.h"
#include "ntfs/decoders.h"
#include "ntfs/ondisk.h"
#include "volume/volume_access.h"

namespace zv {

namespace {

constexpr uint8_t kDosNamespace = 2;

FourTimes timesAt(ntfs::Bytes value, size_t first) {
  FourTimes t;
  // Four 8-byte values need 32 bytes from first: with first = 8, a 39-byte value is reported as
  // absent and a 40-byte one is read.
  if (value.size() < first + 32) return t;
  t.present = true;
  for (size_t i = 0; i < 4; ++i) t.times[i] = ntfs::readLe<uint64_t>(value, first + 8 * i);
  return t;
}

std::string timeText(uint64_t filetime) {
  char buffer[32];
  const size_t n = formatFileTime(filetime, buffer);
  return std::string(buffer, n);
}

std::string sizeText(uint64_t bytes) { return kv::tocommai64(bytes) + " バイト"; }

// The path of an entry's directory for a name: the directory path of its parent.
std::string directoryOf(const MftEntry& e, const VolumeInfo& slot) {
  const MftEntry* parent = parentOf(e, slot);
  std::string dir = parent && parent->dirPath && parent->dirPath[0] ? kv::toUtf8(parent->dirPath) : "\\";
  // dir is not empty here, so back() is valid. A path "\docs" gains its separator, while a root
  // "\" is not doubled.
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

}  // namespace

RecordTimes recordTimes(ntfs::Bytes record) {
  RecordTimes out;
  ntfs::AttributeIterator it(record);
  ntfs::AttributeView a;
  FourTimes dosName;
  while (it.next(a)) {
    if (a.nonResident) continue;  // both are always resident
    // A value too short for its times leaves present false, so a later attribute of the same type
    // still gets its chance.
    if (a.type == ntfs::kAtStandardInformation && !out.standard.present) {
      out.standard = timesAt(a.value, ntfs::stdinfo::kCreation);
      if (out.standard.present && a.value.size() >= ntfs::stdinfo::kAttributes + 4)
        out.attributes = ntfs::readLe<uint32_t>(a.value, ntfs::stdinfo::kAttributes);
    } else if (a.type == ntfs::kAtFileName && !out.fileName.present) {
      if (a.value.size() <= ntfs::fname::kNamespace) continue;
      const FourTimes t = timesAt(a.value, ntfs::fname::kCreation);
      // A DOS name's times are only held back, and the loop goes on looking for a name in another
      // namespace.
      if (ntfs::readLe<uint8_t>(a.value, ntfs::fname::kNamespace) == kDosNamespace) dosName = t;
      else out.fileName = t;
    }
  }
  if (!out.fileName.present) out.fileName = dosName;
  return out;
}

RecordTimes readRecordTimes(const std::string& devicePath, uint32_t record) {
  RecordTimes out;
  kv::OsError error;
  std::unique_ptr<Volume> volume = openVolume(devicePath, error);
  NtfsVolumeData data{};
  // The order matters: the volume is queried only once it is known to have opened. Either failure
  // leaves its reason in error.
  if (!volume || !volume->getVolumeData(data, error)) {
    out.error = error.text();
    return out;
  }
  std::vector<std::byte> buffer(recordBufferSize(data.BytesPerFileRecordSegment));
  if (!volume->fetchFileRecord(record, buffer, error)) {
    // The text must not be empty, because propertyLines takes an empty error to mean that the
    // record was read but lacks the attribute.
    out.error = error.text().empty() ? "the record cannot be read" : error.text();
    return out;
  }
  const ntfs::Bytes bytes(buffer);
  // A successful fetch may still deliver another record. Without this comparison, that record's
  // times would be shown as this item's.
  if (ntfs::readLe<uint64_t>(bytes, kRecordBufferRefOffset) != record) {
    out.error = "the record is no longer in use";
    return out;
  }
  const uint32_t length = ntfs::readLe<uint32_t>(bytes, kRecordBufferLengthOffset);
  const size_t room = buffer.size() - kRecordBufferHeaderSize;
  // The length comes from the returned data, so it is capped at what the buffer holds: with room
  // for 1024 bytes, a length of 4096 gives a span of 1024.
  out = recordTimes(bytes.subspan(kRecordBufferHeaderSize, std::min<size_t>(length, room)));
  return out;
}

PropertyLines propertyLines(const ListRow& row, const VolumeInfo* slots, const std::string& fullPath,
                            const RecordTimes& times) {
  PropertyLines lines;
  const DecodedRow dr = decodeRow(row);
  const VolumeInfo& slot = slots[dr.slot];
  const MftEntry& base = slot.entries[dr.record];
  lines.emplace_back("レコード番号", std::to_string(dr.record));
  lines.emplace_back("パス", fullPath);
  lines.emplace_back("ボリューム", slot.volumeName);
  if (base.name) lines.emplace_back("名前", directoryOf(base, slot) + kv::toUtf8(base.name));
  const bool directory = (base.flags & ENTRY_DIRECTORY) != 0;
  if (!directory) lines.emplace_back("データ", sizeText(base.dataSize));
  if (base.subEntries) {
    for (const MftEntry& sub : *base.subEntries) {
      if (!sub.name) continue;
      // A sub-entry that is not a stream is a further name of the item. Its directory comes from
      // its own parent, so it can differ from the first name's.
      if (isStream(sub)) lines.emplace_back("ストリーム", kv::toUtf8(sub.name) + "  " + sizeText(sub.dataSize));
      else lines.emplace_back("名前", directoryOf(sub, slot) + kv::toUtf8(sub.name));
    }
  }
  static const std::array<const char*, 4> kTimeNames{"作成日時", "更新日時", "MFT更新日時", "アクセス日時"};
  for (const auto& [attribute, t] :
       {std::pair{"$STANDARD_INFORMATION", &times.standard}, std::pair{"$FILE_NAME", &times.fileName}}) {
    if (!t->present) {
      lines.emplace_back(std::string(attribute),
                         times.error.empty() ? "(レコードにありません)" : "(読めませんでした: " + times.error + ")");
      continue;
    }
    for (size_t i = 0; i < 4; ++i)
      lines.emplace_back(std::string(kTimeNames[i]) + " (" + attribute + ")", timeText(t->times[i]));
  }
  // Widening before the multiplication keeps large items right: 2,000,000 clusters of 4096 bytes
  // are 8,192,000,000 bytes, more than 32 bits hold.
  const uint64_t bytes = uint64_t(base.clusterCount) * slot.bytesPerCluster();
  lines.emplace_back("クラスタ", kv::tocommai64(base.clusterCount) + " (" + sizeText(bytes) + ")");
  std::string flags = directory ? "ディレクトリ" : "ファイル";
  if (base.marks & MARK_MANAGEMENT) flags += " 管理用";
  if (base.marks & MARK_DELETED) flags += " 削除済み";
  if (times.standard.present) {
    std::string names = fileAttributeNames(times.attributes);
    while (!names.empty() && names.back() == ' ') names.pop_back();
    if (!names.empty()) flags += " " + names;
  }
  lines.emplace_back("フラグ", flags);
  return lines;
}

kvui::DialogDesc propertiesWindowDesc(const PropertyLines& lines) {
  kvui::DialogDesc d;
  d.name = kPropertiesDialog.name;
  d.title = "プロパティ";
  d.help = "ファイル一覧で選んだ項目のプロパティです。Ctrl+Cで全行をコピーできます。";
  d.flags = kvui::kDlgResizable;
  d.width = 740;
  d.height = 420;
  kvui::ControlDesc list{kvui::ControlKind::ListView, IDDV_FileProperties};
  list.columns = {{"項目", 280}, {"内容", 420}};
  list.listFlags = kvui::kListCopyAll;
  list.headerName = "FileProperties";
  d.controls = {list};
  d.bottom = {{kvui::ControlKind::DefaultButton, kvui::kIdOk, "閉じる(&C)"}};
  // The lines are captured by value, and again by the cell callback, so both stay valid after the
  // caller's vector is gone.
  d.proc = [lines](kvui::Dialog& dialog, const kvui::Event& e) {
    if (e.kind != kvui::EventKind::Init) return false;
    if (kvui::ListView* l = dialog.list(IDDV_FileProperties)) {
      l->setCellText([lines](int64_t row, int column, std::string& out) {
        if (row >= 0 && size_t(row) < lines.size())
          out = column == 0 ? lines[size_t(row)].first : lines[size_t(row)].second;
      });
      l->setItemCount(int64_t(lines.size()));
    }
    return true;
  };
  return d;
}

}  // namespace zv
