// The program's message table over kvlib's message files: the built-in texts until
// a file defines a name, and the table's numbers and names.
#include "app/zv_messages.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kvlib/messages.h"
#include "support/test_files.h"

namespace {

// Binary mode keeps BOM, CRLF and invalid bytes as given. The temporary stream is closed, and so
// flushed, before the path is returned.
std::string writeTmp(const std::string& name, const std::string& content) {
  const std::string path = zvtest::testTmp() + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class Messages : public testing::Test {
 protected:
  // The loaded table outlives a test, so it is freed here even when an assertion ended the test
  // early.
  void TearDown() override { kv::freeMessageTable(); }
};

TEST_F(Messages, BuiltInUntilAFileDefinesTheName) {
  EXPECT_EQ(kv::getDMSG(zv::ZV_AnalyzeMFT, zv::kMsgAnalyzeMFT), "analyze MFT");

  // Order matters: both files define ZV_EndMFT and the second one's text is expected. The missing
  // file must not disturb the others.
  const std::string files[] = {
      writeTmp("kvMsgLib.txt", "# library messages\nZV_EndMFT=first\n"),
      writeTmp("zvFSMsg.txt",
               "\xEF\xBB\xBFZV_AnalyzeMFT=解析中\r\n"  // BOM and CRLF
               "  # indented comment\r\n"
               "\r\n"
               "ZV_NoMemory=no memory\\nbytes = %1\\t\\\\x\\q\r\n"
               "ZV_Unknown=ignored\n"
               "no equals sign\n"
               "ZV_EndMFT = done=really \n"  // name trimmed, text kept, later file wins
               "ZV_LoadMFT=bad \xFF byte"),  // last line without a line break
      zvtest::testTmp() + "/missing.txt",
  };
  kv::loadMessageTable(zv::kMessageIds, files, std::size(files));

  struct Case {
    int number;
    const char* builtin;
    // Escapes for line break, tab and backslash become one character, while the unknown \q stays
    // as written. The lone byte FF becomes U+FFFD, which is EF BF BD in UTF-8.
    std::string expected;
  } cases[] = {
      {zv::ZV_AnalyzeMFT, zv::kMsgAnalyzeMFT, "解析中"},
      {zv::ZV_NoMemory, zv::kMsgNoMemory, "no memory\nbytes = %1\t\\x\\q"},
      {zv::ZV_EndMFT, zv::kMsgEndMFT, " done=really "},
      {zv::ZV_LoadMFT, zv::kMsgLoadMFT, "bad \xEF\xBF\xBD byte"},
      {zv::ZV_FatalError, zv::kMsgFatalError, "強制終了しました"},  // not in the files
      {999, nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::getDMSG(c.number, c.builtin), c.expected) << c.number;

  kv::freeMessageTable();
  EXPECT_EQ(kv::getDMSG(zv::ZV_AnalyzeMFT, zv::kMsgAnalyzeMFT), "analyze MFT");
}

TEST_F(Messages, TableIsComplete) {
  int n = 0;
  // A null name ends the table. Numbers rise from 300 without gaps, so 13 entries reach 312 and
  // index 7 is 307.
  for (const kv::MessageId* m = zv::kMessageIds; m->name; ++m, ++n) EXPECT_EQ(m->number, 300 + n);
  EXPECT_EQ(n, 13);
  EXPECT_STREQ(zv::kMessageIds[7].name, "ZV_LoadMFT");
}

TEST_F(Messages, ADirectoryOrFifoIsSkipped) {
  const std::string fifo = zvtest::testTmp() + "/msg.fifo";
  std::filesystem::remove(fifo);
  // mkfifo fails on an existing path, hence the removal first. A plain blocking open for reading
  // would wait forever, as nothing writes to this FIFO.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string files[] = {zvtest::testTmp(), fifo};
  kv::loadMessageTable(zv::kMessageIds, files, 2);  // must return, not block
  EXPECT_EQ(kv::getDMSG(zv::ZV_EndMFT, zv::kMsgEndMFT), "end");
  std::filesystem::remove(fifo);
}

}  // namespace
