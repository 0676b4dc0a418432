// A fatal signal writes the crash report and ends the process with 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "kvlib/crash.h"
#include "support/test_files.h"

namespace {

TEST(FatalSignals, ReportAndExitStatusOne) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    const std::string report = zvtest::testTmp() + "/crash-" + std::to_string(sig) + ".log";
    // A report left by an earlier run could satisfy the text checks even if the handler wrote
    // nothing.
    std::remove(report.c_str());
    // Handling the signal ends the process, so each one is raised in a forked child and the parent
    // survives to read the report.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::freopen("/dev/null", "w", stderr);
      kv::installFatalSignalHandlers(report);
      ::raise(sig);
      ::_exit(77);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by the signal itself fails here; one whose handler returned would exit with
    // 77.
    EXPECT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 1) << sig;
    const std::string text = zvtest::readWholeFile(report);
    EXPECT_EQ(text.rfind("Zorvik crash: signal " + std::to_string(sig) + " (", 0), 0u) << text;
    EXPECT_NE(text.find("]\n"), std::string::npos) << "a backtrace line: " << text;
  }
}

}  // namespace
