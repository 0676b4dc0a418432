#include "app/app_main.h"
#ifdef ZV_HAVE_QT
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "kvlib/ui/host.h"

namespace {

// The desktop interface is the module zorvik-qt.so, beside the program (a build
// tree) or in the library folder of its installation. It is loaded when a window
// is opened: the command-line jobs start without Qt's libraries, 15 ms sooner and
// 10 MB smaller.
std::unique_ptr<kvui::Host> loadQtHost(int& argc, char** argv, const kvui::HostOptions& options) {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string();
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  std::string tried;
  for (const std::string& path : {dir + "zorvik-qt.so", dir + ZV_QT_MODULE_RELDIR "/zorvik-qt.so"}) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      tried += std::string("\n  ") + ::dlerror();
      continue;
    }
    using Create = kvui::Host* (*)(int&, char**, const kvui::HostOptions&);
    if (auto create = reinterpret_cast<Create>(::dlsym(module, "zvCreateQtHost")))
      return std::unique_ptr<kvui::Host>(create(argc, argv, options));
    tried += "\n  " + path + ": no zvCreateQtHost";
  }
  std::fprintf(stderr, "zorvik: the desktop interface could not be loaded:%s\n", tried.c_str());
  return nullptr;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef ZV_HAVE_QT
  return zv::zorvikMain(argc, argv, loadQtHost);
#else
  return zv::zorvikMain(argc, argv, nullptr);
#endif
}
