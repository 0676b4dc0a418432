// Loading the libyal libraries (libewf, libvhdi, libvmdk, libqcow, libvshadow)
// at run time. Each is opened with dlopen and local symbols, never linked: every
// one of them exports its own copies of the same helper libraries (libcerror,
// libbfio, ...), and linked together they all bind to the first copy loaded.
#pragma once
#include <dlfcn.h>

#include <algorithm>
#include <string>

namespace zv {

// A library opened once per process with local symbols, never closed. Null with
// why when it is not installed.
void* openLibrary(const char* soname, std::string& why);

// Fills a function pointer from the library; false (with why) when missing.
template <class F>
bool bind(void* library, const char* name, F& out, std::string& why) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  if (!out && why.empty()) why = std::string("the library lacks ") + name;
  return out != nullptr;
}

// The text of a libyal error (its whole chain, innermost cause first), freed.
template <class Err, class Sprint, class Free>
std::string errorText(Err*& error, Sprint sprint, Free free) {
  if (!error) return "unknown error";
  char text[2048] = {};
  std::string out = sprint(error, text, sizeof text) > 0 ? std::string(text) : std::string("unknown error");
  free(&error);
  std::replace(out.begin(), out.end(), '\n', ' ');
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace zv
