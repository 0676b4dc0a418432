// The program's message numbers, names and built-in texts. The table binds numbers
// to the names used in the message files; getDMSG gives the file's text or the
// built-in one.
#pragma once
#include "dialogs/version_dialog.h"
#include "kvlib/messages.h"

namespace zv {

enum MessageNumber : int {
  ZV_TooManyCluster = 300,
  ZV_CannotGetNTFSInfo = 301,
  ZV_NoMemory = 302,
  ZV_CannotOpenVolume = 303,
  ZV_CannotOpenFile = 304,
  ZV_VersionMemory = kMsgVersionMemoryNumber,  // text: kMsgVersionMemoryText
  ZV_FatalError = 306,
  ZV_LoadMFT = 307,
  ZV_AnalyzeMFT = 308,
  ZV_EndMFT = 309,
  ZV_FailedMFT = 310,
  ZV_UnreadMFT = 311,
  ZV_WaitAuthenticationMFT = 312,
};

inline constexpr const char* kMsgTooManyCluster = "クラスタ数が多すぎるため処理できません。\nクラスタ数 = %1";
inline constexpr const char* kMsgCannotGetNTFSInfo = "NTFS情報を取得できません(%1)(%2)";
inline constexpr const char* kMsgNoMemory = "メモリが足りません。\nバイト数 = %1";
inline constexpr const char* kMsgCannotOpenVolume = "ボリュームを開けません。(%1)(%2)";
inline constexpr const char* kMsgFatalError = "強制終了しました";
inline constexpr const char* kMsgLoadMFT = "load MFT %1!2%% (%2/%3)";
inline constexpr const char* kMsgAnalyzeMFT = "analyze MFT";
inline constexpr const char* kMsgEndMFT = "end";
inline constexpr const char* kMsgFailedMFT = "failed";
inline constexpr const char* kMsgUnreadMFT = "(%1 records unread)";
inline constexpr const char* kMsgWaitAuthenticationMFT = "認証を待っています (パスワードの入力)";

// {number, name} pairs in number order, ended by {0, nullptr}.
extern const kv::MessageId kMessageIds[];

// Hands the loading layer its progress texts (loadTexts()) from this table.
void installMessageTexts();

}  // namespace zv
