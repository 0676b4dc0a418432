/*
 * Reads files whole for the tests and gives the running test a scratch folder under ZV_TEST_TMP.
 * The folder's name comes from GoogleTest's current test or suite, and one locked set shared by
 * all calls remembers which folders this process has emptied.
 */
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace zvtest {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as an error.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// A file-name-safe form of a test or suite name (parameterised names hold '/').
std::string safeName(std::string s) {
  for (char& c : s)
    if (c == '/' || c == ' ') c = '_';
  return s;
}

std::string currentTestName() {
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  if (const ::testing::TestInfo* t = unit ? unit->current_test_info() : nullptr)
    return safeName(std::string(t->test_suite_name()) + "." + t->name());
  if (const ::testing::TestSuite* s = unit ? unit->current_test_suite() : nullptr) return safeName(s->name());
  return "common";
}

}  // namespace

std::string testTmp() {
  static std::mutex lock;
  static std::set<std::string> emptied;
  const fs::path dir = fs::path(ZV_TEST_TMP) / "scratch" / currentTestName();
  std::lock_guard<std::mutex> guard(lock);
  std::error_code ec;
  // insert reports true only for a folder not seen before, so later calls keep the test's files.
  if (emptied.insert(dir.string()).second) fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir.string();
}

}  // namespace zvtest
