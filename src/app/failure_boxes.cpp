/*
 * Turns a failed volume load into the text of a message box. The failure's kind picks a message
 * number with its built-in text, and the slot supplies the names that go into it. Texts that have
 * no place for a volume name get it as a first line, so that a run over several drives shows which
 * one failed.
 */
#include "app/failure_boxes.h"

#include "app/zv_messages.h"
#include "catalogue/store.h"
#include "kvlib/format.h"
#include "kvlib/messages.h"
#include "kvlib/msgbox.h"
#include "kvlib/text.h"

namespace zv {

namespace {

// "(%1)(%2)" names the volume as chosen and the device opened; a volume chosen by
// its device path ("/dev/loop2") is named once.
std::string volumeMessage(int number, const char* builtin, const VolumeInfo& slot) {
  std::string text = kv::getDMSG(number, builtin);
  // Erasing shortens the text on each pass, so the loop ends once no "(%2)" is left. Both
  // arguments are still passed below; the second then has no placeholder.
  if (slot.devicePath.empty() || slot.devicePath == slot.volumeName)
    for (size_t at; (at = text.find("(%2)")) != std::string::npos;) text.erase(at, 4);
  return kv::xvtsprintfdup(text, "ss", {slot.volumeName, slot.devicePath});
}

// Messages whose text does not hold the volume's name get it as their first line.
std::string named(const VolumeInfo& slot, const std::string& text) { return slot.volumeName + ":\n" + text; }

std::string countMessage(int number, const char* builtin, uint64_t count, const VolumeInfo& slot) {
  return named(slot, kv::xvtsprintfdup(kv::getDMSG(number, builtin), "s", {kv::tocommai64(count)}));
}

class MessageBoxErrors final : public ErrorSink {
 public:
  void failed(const VolumeInfo& slot, const LoadFailure& failure) override {
    kv::errorMessageBox(failure.error, loadFailureText(slot, failure));
  }
};

}  // namespace

std::string loadFailureText(const VolumeInfo& slot, const LoadFailure& failure) {
  using Kind = LoadFailure::Kind;
  switch (failure.kind) {
    case Kind::CannotOpenVolume: return volumeMessage(ZV_CannotOpenVolume, kMsgCannotOpenVolume, slot);
    case Kind::NotMounted: return named(slot, "internal error mount");
    case Kind::CannotGetGeometry:
    case Kind::Unexpected: return volumeMessage(ZV_CannotGetNTFSInfo, kMsgCannotGetNTFSInfo, slot);
    case Kind::TooManyClusters: return countMessage(ZV_TooManyCluster, kMsgTooManyCluster, failure.count, slot);
    case Kind::NoMemory: return countMessage(ZV_NoMemory, kMsgNoMemory, failure.count, slot);
    case Kind::RecordUnreadable: return named(slot, "get mft error");
  }
  // Reached only with a value outside the enumerators: the switch has no default, so a new kind
  // needs its own case or its box has no text of its own.
  return {};
}

ErrorSink& messageBoxErrors() {
  // The sink holds no state, so one instance serves every caller.
  static MessageBoxErrors sink;
  return sink;
}

}  // namespace zv
