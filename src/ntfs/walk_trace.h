// The walk's printer: the trace file's lines for every attribute (every field in
// dump mode) and the result file's lines.
#pragma once
#include "ntfs/walker.h"

namespace zv {

class TracePrinter final : public WalkPrinter {
 public:
  explicit TracePrinter(bool dump) : dump_(dump) {}
  void header(const ntfs::AttributeView& a) override;
  void attributeName(std::u16string_view name, bool isIndexName) override;
  void nonResidentSizes(const ntfs::AttributeView& a, uint64_t size) override;
  void residentHeader(const ntfs::AttributeView& a) override;
  void standardInformation(ntfs::Bytes value) override;
  void fileName(ntfs::Bytes value, const FileNameValue& name) override;
  void attributeList(const std::vector<ntfs::AttrListEntry>& entries, ntfs::ListEnd end,
                     uint32_t recordNumber) override;
  void residentData(uint32_t valueLength) override;
  void otherValue(uint32_t type, ntfs::Bytes value) override;
  void unknownType(uint32_t type) override;
  void runsStart() override;
  void sparseRun(ntfs::Bytes raw) override;
  void run(int64_t start, uint64_t length) override;
  void listRunEnd() override;
  void listBytesStart(ntfs::Bytes shown) override;
  void listBytesEnd() override;
  void runsEnd(int runCount) override;
  void runsDone() override;
  void nonResidentEnd() override;

 private:
  bool dump_;
};

// The printer for a walk, or null when neither the trace nor the result file is
// open (nothing would be written).
WalkPrinter* tracePrinterIfOpen(TracePrinter& printer);

}  // namespace zv
