// The columns of the file list.
#pragma once

namespace zv {

// The 13 columns in logical order. The numbers are part of the interface: --sort N,
// the stored header state and the column table use them.
enum ListColumnId : int {
  kColRecord,     // MFT#
  kColVolume,     // vol#
  kColDirFlag,    // dir
  kColDirectory,  // directory path
  kColName,       // file name
  kColExtension,  // extension
  kColTime,       // time stamp
  kColSize,       // file size
  kColClusters,   // size in clusters
  kColDirSize,    // size of the files in the directory
  kColTreeSize,   // size of the subtree
  kColParent,     // parent MFT#
  kColNote,       // note (mark)
  kListColumns
};

}  // namespace zv
