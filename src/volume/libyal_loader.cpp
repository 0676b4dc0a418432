/*
 * Keeps one process-wide table of handles keyed by soname; the mutex covers both lookup and load,
 * so two threads cannot load a name twice, and a failed load is not remembered and is tried again.
 */
#include "volume/libyal_loader.h"

#include <mutex>
#include <utility>
#include <vector>

namespace zv {

void* openLibrary(const char* soname, std::string& why) {
  static std::mutex mutex;
  static std::vector<std::pair<std::string, void*>> opened;
  std::lock_guard lock(mutex);
  for (const auto& [name, handle] : opened)
    if (name == soname) return handle;
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    why = std::string(soname) + " cannot be loaded (" + (e ? e : "not found") + ")";
    return nullptr;
  }
  opened.emplace_back(soname, handle);
  return handle;
}

}  // namespace zv
