// Control IDs of the file list window.
#pragma once
#include "kvlib/ui/control_ids.h"

namespace zv {

// One list of names and numbers, expanded once for each macro passed as X, so that the enum and
// the table of names cannot drift apart; a new control is added here and nowhere else in this
// header. The numbers run from 4050 to 4070 without a gap, then jump to 4080. Keep them distinct
// by hand, because an enum accepts two names with one value. Notes inside the list need the block
// form: a line comment would run on through the backslashes and swallow the entries after it.
#define ZV_FILE_LIST_IDS(X)                                                                        \
  X(IDDB_DRIVELIST, 4050)                                                                          \
  X(IDDB_OPTION, 4051)                                                                             \
  X(IDDB_NTFSINFO, 4052) /* no control: kept for the help texts that name it */                    \
  X(IDDB_VERSION, 4053)                                                                            \
  X(IDDV_MFT, 4054)                                                                                \
  X(IDDE_SEARCHFILE, 4055)                                                                         \
  X(IDDB_ClearSEARCHFILE, 4056)                                                                    \
  X(IDDE_SEARCHDIR, 4057)                                                                          \
  X(IDDB_ClearSEARCHDIR, 4058)                                                                     \
  X(IDDS_MFTPosition, 4059)                                                                        \
  X(IDDB_MFTMoveParent, 4060)                                                                      \
  X(IDDB_MFTThisDir, 4061)                                                                         \
  X(IDDB_MFTParentDir, 4062)                                                                       \
  X(IDDB_MFTResetDir, 4063)                                                                        \
  X(IDDT_MFTDirOnly, 4064)                                                                         \
  X(IDDT_MFTFileOnly, 4065)                                                                        \
  X(IDDS_MFTStatus, 4066) /* the status line under the list */                                     \
  X(IDDT_MFTTreemap, 4067)                                                                         \
  X(IDDM_Treemap, 4068)                                                                            \
  X(IDDB_EXTUSAGE, 4069)                                                                           \
  X(IDDT_MFTAllEntries, 4070) /* the choice "すべて" beside dirのみ and ファイルのみ */ \
  X(IDDB_SAVESCAN, 4080)

// Unscoped with int as its fixed type, so the names are used without a prefix and convert to int
// by themselves.
enum FileListIds : int { ZV_FILE_LIST_IDS(KVUI_ID_ENUM) };
// Has one row for each entry of the list, in the same order, including the ID that has no control.
inline constexpr kvui::IdName kFileListIdNames[] = {ZV_FILE_LIST_IDS(KVUI_ID_ROW)};
inline constexpr kvui::DialogIds kFileListDialog{"MFTList", kFileListIdNames};

}  // namespace zv
