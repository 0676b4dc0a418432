/*
 * Turns a fatal signal into a short report and an immediate exit. Installation prepares what the
 * handler relies on: the report path in a static buffer, a loaded unwinder and an alternate stack.
 * The handler then prints through two small writers that use neither the heap nor stdio.
 */
#include "kvlib/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kv {

namespace {

char reportPathBuffer[4096];
char alternateStack[64 * 1024];

void putText(int fd, const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= size_t(w);
  }
}

// Unsigned number in the given base, without the C library's formatting.
void putNumber(int fd, unsigned long v, unsigned base) {
  char buf[32];
  int i = sizeof buf;
  buf[--i] = '\0';
  // Fills the buffer from its end: 255 in base 16 gives "ff", and testing v after the first digit
  // makes 0 print as "0".
  do {
    buf[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v && i > 0);
  putText(fd, buf + i);
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  const int fd = ::open(reportPathBuffer, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  for (int out : {fd, int(STDERR_FILENO)}) {
    if (out < 0) continue;
    putText(out, "Zorvik crash: signal ");
    putNumber(out, unsigned(sig), 10);
    putText(out, " (");
    putText(out, sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
    putText(out, ") at address 0x");
    putNumber(out, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
    putText(out, "\n");
    // Standard error gets the signal line without the backtrace, which goes to the report file.
    if (out != fd) break;
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, out);
  }
  if (fd >= 0) {
    putText(STDERR_FILENO, "crash report: ");
    putText(STDERR_FILENO, reportPathBuffer);
    putText(STDERR_FILENO, "\n");
    ::close(fd);
  }
  ::_exit(1);
}

}  // namespace

void installFatalSignalHandlers(const std::string& reportPath) {
  // strncpy pads with zeros and the last byte is not written, so the path stays terminated and a
  // shorter one leaves no tail of its predecessor.
  std::strncpy(reportPathBuffer, reportPath.c_str(), sizeof reportPathBuffer - 1);
  // backtrace loads its unwinder on first use, which is not safe inside a handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  stack_t ss{};
  ss.ss_sp = alternateStack;
  ss.ss_size = sizeof alternateStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = onFatalSignal;
  // SA_RESETHAND restores the default action on entry, so the same fault inside the handler ends
  // the process instead of recursing.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace kv
