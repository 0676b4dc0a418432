// The entry point of the desktop interface built as a module of its own
// (zorvik-qt.so): the program loads it when it opens a window, so that its
// command-line jobs start without Qt's libraries.
#include "kvlib/ui/host.h"

extern "C" __attribute__((visibility("default"))) kvui::Host* zvCreateQtHost(int& argc, char** argv,
                                                                             const kvui::HostOptions& options) {
  return kvui::createQtHost(argc, argv, options).release();
}
