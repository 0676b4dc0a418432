// What a load reports while it runs, and the failures it meets. The reading and
// completion layers hold no user interface: they report through these two sinks,
// which the loading layer implements with its progress queue and the entry point
// with message boxes. A null sink reports nothing.
#pragma once
#include <cstdint>

#include "kvlib/msgbox.h"

namespace zv {

struct VolumeInfo;

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Reading: done of total steps (records passed by the reader and by the
  // processor, so total is twice the record count); percent is done * 100 / total.
  virtual void reading(const VolumeInfo& slot, uint64_t done, uint64_t total, int32_t percent) = 0;
  // Completion (linking, paths, totals): percent of it done.
  virtual void completing(const VolumeInfo& slot, uint32_t percent) = 0;
};

struct LoadFailure {
  enum class Kind {
    CannotOpenVolume,   // error: why the device or image could not be opened
    NotMounted,         // error
    CannotGetGeometry,  // error: why it is not a readable NTFS volume
    TooManyClusters,    // count: the volume's clusters
    NoMemory,           // count: the bytes that could not be allocated
    RecordUnreadable,   // error: a record could not be fetched; count: the record that
                        // could not be read (at or below the one asked for), or
                        // ~0 when no record was in use at or below it
    Unexpected,         // error: the reason of an unexpected failure
  };
  Kind kind;
  kv::OsError error;
  uint64_t count = 0;
};

class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  // Called from the thread that met the failure; may block (a message box).
  virtual void failed(const VolumeInfo& slot, const LoadFailure& failure) = 0;
};

// What one load reports through; either may be null.
struct LoadSinks {
  ProgressSink* progress = nullptr;
  ErrorSink* errors = nullptr;

  void reportFailure(const VolumeInfo& slot, LoadFailure failure) const {
    if (errors) errors->failed(slot, failure);
  }
};

}  // namespace zv
