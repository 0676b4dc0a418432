/*
 * Checks how message boxes build their text, log it and hand it to a replaceable presenter. The
 * fixture installs a presenter that records caption and text, while the last test runs without one
 * and reads stderr.
 */
#include "kvlib/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/format.h"
#include "kvlib/msgbox.h"
#include "support/log_capture.h"

namespace {

// Captures what a box shows and what it logs.
class MessageBoxes : public testing::Test {
 protected:
  void SetUp() override {
    kv::setMessageBoxPresenter([this](const std::string& caption, const std::string& text) {
      caption_ = caption;
      shown_.push_back(text);
      // An arbitrary answer, unlike the default presenter's 1, so the test can see it passed back
      // through zvMessageBox.
      return 7;
    });
  }
  void TearDown() override { kv::setMessageBoxPresenter({}); }
  std::string caption_;
  std::vector<std::string> shown_;
};

TEST_F(MessageBoxes, TextWithAndWithoutError) {
  // Copied at once, since a later strerror call may overwrite the buffer it returned.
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
  // The error adds a second line only when there is one, and a reason of its own wins over the
  // code: {5, "own reason"} shows no strerror text.
  for (const auto& c : cases) {
    shown_.clear();
    // A new capture for each case, so the count of one logged line covers this box alone.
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
  // No fixture here: the default presenter is in place because TearDown clears the recording one.
  const int r = kv::zvMessageBox(kv::OsError::none(), "ボリュームを開けません。");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Zorvik: ボリュームを開けません。\n");
  EXPECT_EQ(r, 1);
}

}  // namespace
