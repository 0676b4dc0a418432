#include "kvlib/messages.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/format.h"
#include "kvlib/msgbox.h"
#include "app/zv_messages.h"
#include "support/log_capture.h"
#include "support/test_files.h"

namespace {

std::string writeTmp(const std::string& name, const std::string& content) {
  const std::string path = zvtest::testTmp() + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class Messages : public testing::Test {
 protected:
  void TearDown() override { kv::freeMessageTable(); }
};

TEST_F(Messages, BuiltInUntilAFileDefinesTheName) {
  EXPECT_EQ(kv::getDMSG(zv::ZV_AnalyzeMFT, zv::kMsgAnalyzeMFT), "analyze MFT");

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
  for (const kv::MessageId* m = zv::kMessageIds; m->name; ++m, ++n) EXPECT_EQ(m->number, 300 + n);
  EXPECT_EQ(n, 13);
  EXPECT_STREQ(zv::kMessageIds[7].name, "ZV_LoadMFT");
}

TEST_F(Messages, ADirectoryOrFifoIsSkipped) {
  const std::string fifo = zvtest::testTmp() + "/msg.fifo";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string files[] = {zvtest::testTmp(), fifo};
  kv::loadMessageTable(zv::kMessageIds, files, 2);  // must return, not block
  EXPECT_EQ(kv::getDMSG(zv::ZV_EndMFT, zv::kMsgEndMFT), "end");
  std::filesystem::remove(fifo);
}

// Captures what a box shows and what it logs.
class MessageBoxes : public testing::Test {
 protected:
  void SetUp() override {
    kv::setMessageBoxPresenter([this](const std::string& caption, const std::string& text) {
      caption_ = caption;
      shown_.push_back(text);
      return 7;
    });
  }
  void TearDown() override {
    kv::setMessageBoxPresenter({});
  }
  std::string caption_;
  std::vector<std::string> shown_;
};

TEST_F(MessageBoxes, TextWithAndWithoutError) {
  const std::string eio = std::strerror(5);
  struct Case {
    kv::OsError error;
    std::string expected;
  } cases[] = {
      {kv::OsError::of(5), "get mft error\n" + eio},
      {kv::OsError::none(), "get mft error"},
      {kv::OsError::because("no NTFS boot sector"), "get mft error\nno NTFS boot sector"},
      {kv::OsError{5, "own reason"}, "get mft error\nown reason"},
  };
  for (const auto& c : cases) {
    shown_.clear();
    zvtest::LogCapture log;
    kv::errorMessageBox(c.error, "get mft error");
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], c.expected);
    const std::vector<std::string> logged_ = log.lines();
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_NE(logged_[0].find("msgbox[" + c.expected + "]"), std::string::npos) << logged_[0];
  }
  EXPECT_EQ(caption_, "Zorvik");
  EXPECT_EQ(kv::zvMessageBox(kv::OsError::none(), "x"), 7);
}

TEST_F(MessageBoxes, FromErrno) {
  errno = 2;
  const kv::OsError e = kv::OsError::fromErrno();
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.text(), std::strerror(2));
  EXPECT_FALSE(kv::OsError::none().isError());
  EXPECT_EQ(kv::OsError::none().text(), "");
}

TEST(MessageBoxStderr, DefaultPresenterWritesOneLine) {
  testing::internal::CaptureStderr();
  const int r = kv::zvMessageBox(kv::OsError::none(), "ボリュームを開けません。");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Zorvik: ボリュームを開けません。\n");
  EXPECT_EQ(r, 1);
}

}  // namespace
