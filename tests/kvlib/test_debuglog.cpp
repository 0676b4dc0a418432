/*
 * Checks the debug log through a sink that collects entries in memory, and through a log file that
 * two threads write and that is renamed on closing. The sink tests compare the whole of lines_, so
 * an extra, missing or reordered entry fails them. Sink, log file and trace channel are
 * process-wide, so a test that sets one has to reset it before the next test runs.
 */
#include "kvlib/debuglog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "kvlib/trace.h"
#include "support/test_files.h"

namespace {

std::string tmpPath(const std::string& name) { return zvtest::testTmp() + "/" + name; }

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class SinkLog : public testing::Test {
 protected:
  void SetUp() override {
    kv::setDebugLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The sink captures this, so it has to go before the fixture does; otherwise a later log call
  // would append to a destroyed vector.
  void TearDown() override { kv::setDebugLogSink({}); }
  std::vector<std::string> lines_;
};

// A tag goes to the next line and is then used up, so "untagged" carries none. Only the final line
// break is dropped: "\nC:\n" is logged as "\nC:".
TEST_F(SinkLog, TagsAreUsedByOneLine) {
  kv::dwprintsetFile(ZV_SRCID, 123);
  kv::dwprintfX("readMFT %s %d ", std::u16string(u"C:"), 5);
  kv::dwputX("untagged\n");  // ends with a line break: none added
  ZV_INTERNAL_ERROR();
  // Both macros log their own source line. ZV_INTERNAL_ERROR stands two lines above ZV_DEBUGBREAK,
  // hence breakLine - 2 below; a line inserted between them breaks the expectation.
  const int breakLine = __LINE__ + 1;
  ZV_DEBUGBREAK();
  kv::dwprintsetFile(ZV_SRCID, 7);
  kv::dwputX("\nC:\n");  // a text of several lines stays one entry
  const std::vector<std::string> expected = {
      "[ro3:123] readMFT C: 5 ",
      "untagged",
      "[ro3:" + std::to_string(breakLine - 2) + "] internal error",
      "[ro3:" + std::to_string(breakLine) + "] debugbreak",
      "[ro3:7] \nC:",
  };
  EXPECT_EQ(lines_, expected);
}

// The line logged from within the sink is dropped, so only "one" arrives.
TEST_F(SinkLog, ASinkThatLogsDoesNotDeadlock) {
  kv::setDebugLogSink([this](std::string_view line) {
    lines_.emplace_back(line);
    kv::dwputX("from the sink");
  });
  kv::dwputX("one");
  EXPECT_EQ(lines_, std::vector<std::string>{"one"});
}

TEST(DebugLog, OffUntilStarted) {
  EXPECT_FALSE(kv::debugLogActive());
  kv::dwputX("nowhere");  // must not crash
  kv::closeDebugLog(tmpPath("never.log"));
  EXPECT_FALSE(std::filesystem::exists(tmpPath("never.log")));
}

TEST(DebugLog, TwoThreadsWriteWholeTaggedLinesThenTheLogIsRenamed) {
  const std::string path = tmpPath("running.log");
  const std::string finalPath = tmpPath("ZVFS_20240101.log");
  std::filesystem::remove(finalPath);
  ASSERT_TRUE(kv::createDebugLog(path));
  EXPECT_TRUE(kv::debugLogActive());

  constexpr int kLines = 3000;
  auto worker = [](int t) {
    // Thread 0 writes 200 times 'a', thread 1 writes 237 times 'b', so a cut or mixed line shows
    // in both length and letters.
    const std::string payload(200 + t * 37, static_cast<char>('a' + t));
    for (int i = 0; i < kLines; ++i) {
      kv::dwprintsetFile(ZV_SRCID, 100 + t);
      std::this_thread::yield();  // lets the other thread log between tag and line
      kv::dwprintfX("thread %d line %d %s", t, i, payload);
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  kv::closeDebugLog(finalPath);
  EXPECT_FALSE(kv::debugLogActive());
  EXPECT_FALSE(std::filesystem::exists(path));

  const std::regex re(R"(\[ro3:(\d+)\] thread (\d) line (\d+) ([a-z]+))");
  int next[2] = {0, 0};
  const std::vector<std::string> lines = readLines(finalPath);
  ASSERT_EQ(lines.size(), 2u * kLines);
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, re)) << l.substr(0, 80);
    const int t = std::stoi(m[2]);
    // Tags 100 and 101 must match the thread named in the text, which holds only if a pending tag
    // belongs to its own thread.
    EXPECT_EQ(std::stoi(m[1]), 100 + t);
    EXPECT_EQ(std::stoi(m[3]), next[t]++);  // each thread's lines in its order
    EXPECT_EQ(m[4].str(), std::string(200 + t * 37, static_cast<char>('a' + t)));
  }
}

TEST(Trace, ClosedChannelsAreSkippedAndLongTextsWrittenWhole) {
  ASSERT_EQ(kv::traceFile, nullptr);
  EXPECT_FALSE(kv::traceOrResultOpen());
  kv::tracePrintf("%s", "nothing");  // closed: no effect

  const std::string path = tmpPath("trace.txt");
  kv::traceFile = std::fopen(path.c_str(), "w");
  ASSERT_NE(kv::traceFile, nullptr);
  const std::string longText(2000, 'x');
  kv::tracePrintf("%s|%d\n", longText, 42);
  kv::resultPrintf("not open\n");
  std::fclose(kv::traceFile);
  // Closing flushes the text before it is read back; the null marks the channel closed again, so
  // later trace calls don't use a dead FILE.
  kv::traceFile = nullptr;
  EXPECT_EQ(readLines(path), std::vector<std::string>{longText + "|42"});
}

}  // namespace
