/*
 * Holds the process's one settings record, created on first use.
 */
#include "app/settings.h"

namespace zv {

GlobalMode& globalMode() {
  static GlobalMode mode;
  return mode;
}

}  // namespace zv
