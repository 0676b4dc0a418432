#include "app/app_main.h"
#ifdef ZV_HAVE_QT
#include "kvlib/ui/host.h"
#endif

int main(int argc, char** argv) {
#ifdef ZV_HAVE_QT
  return zv::zorvikMain(argc, argv, kvui::createQtHost);
#else
  return zv::zorvikMain(argc, argv, nullptr);
#endif
}
