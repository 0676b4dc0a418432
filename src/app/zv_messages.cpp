/*
 * Gives message numbers their names and fills the loading layer's progress texts, with the
 * built-in strings passed to getDMSG as fallbacks.
 */
#include "app/zv_messages.h"

#include "loading/progress.h"

namespace zv {

// The header declares this array without a size, so the closing {0, nullptr} marks its end; 0 is
// free because real numbers start at 300.
const kv::MessageId kMessageIds[] = {
    {ZV_TooManyCluster, "ZV_TooManyCluster"},
    {ZV_CannotGetNTFSInfo, "ZV_CannotGetNTFSInfo"},
    {ZV_NoMemory, "ZV_NoMemory"},
    {ZV_CannotOpenVolume, "ZV_CannotOpenVolume"},
    {ZV_CannotOpenFile, "ZV_CannotOpenFile"},
    {ZV_VersionMemory, "ZV_VersionMemory"},
    {ZV_FatalError, "ZV_FatalError"},
    {ZV_LoadMFT, "ZV_LoadMFT"},
    {ZV_AnalyzeMFT, "ZV_AnalyzeMFT"},
    {ZV_EndMFT, "ZV_EndMFT"},
    {ZV_FailedMFT, "ZV_FailedMFT"},
    {ZV_UnreadMFT, "ZV_UnreadMFT"},
    {ZV_WaitAuthenticationMFT, "ZV_WaitAuthenticationMFT"},
    {0, nullptr},
};

void installMessageTexts() {
  // Texts are matched by position, so their order must follow LoadTexts.
  loadTexts() = LoadTexts{
      kv::getDMSG(ZV_LoadMFT, kMsgLoadMFT),     kv::getDMSG(ZV_AnalyzeMFT, kMsgAnalyzeMFT),
      kv::getDMSG(ZV_EndMFT, kMsgEndMFT),       kv::getDMSG(ZV_FailedMFT, kMsgFailedMFT),
      kv::getDMSG(ZV_UnreadMFT, kMsgUnreadMFT), kv::getDMSG(ZV_WaitAuthenticationMFT, kMsgWaitAuthenticationMFT)};
}

}  // namespace zv
