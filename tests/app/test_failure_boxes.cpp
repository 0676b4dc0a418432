// The message box of every kind of load failure.
#include "app/failure_boxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/store.h"
#include "kvlib/msgbox.h"

namespace {

using Kind = zv::LoadFailure::Kind;

// The slot's two names differ, so open and geometry failures print both in brackets. The kinds
// with their own heading start with the volume name and a colon, hence "C::".
TEST(FailureBoxes, EveryKindHasItsText) {
  zv::VolumeInfo slot;
  slot.volumeName = "C:";
  slot.devicePath = "/dev/sdb1";
  const struct {
    zv::LoadFailure failure;
    std::string box;
  } cases[] = {
      {{Kind::CannotOpenVolume, kv::OsError::of(2)},
       "ボリュームを開けません。(C:)(/dev/sdb1)\nNo such file or directory"},
      {{Kind::NotMounted, kv::OsError::because("gone")}, "C::\ninternal error mount\ngone"},
      {{Kind::CannotGetGeometry, kv::OsError::because("no NTFS boot sector")},
       "NTFS情報を取得できません(C:)(/dev/sdb1)\nno NTFS boot sector"},
      {{Kind::Unexpected, kv::OsError::because("bad")}, "NTFS情報を取得できません(C:)(/dev/sdb1)\nbad"},
      {{Kind::TooManyClusters, {}, 4294967296},
       "C::\nクラスタ数が多すぎるため処理できません。\nクラスタ数 = 4,294,967,296"},
      {{Kind::NoMemory, {}, 10485760}, "C::\nメモリが足りません。\nバイト数 = 10,485,760"},
      {{Kind::RecordUnreadable, kv::OsError::of(5)}, "C::\nget mft error\nInput/output error"},
  };
  std::vector<std::string> shown;
  // The presenter holds a reference to the local shown, so it has to be replaced before shown goes
  // out of scope.
  kv::setMessageBoxPresenter([&](const std::string&, const std::string& text) {
    shown.push_back(text);
    return 1;
  });
  for (const auto& c : cases) zv::messageBoxErrors().failed(slot, c.failure);
  kv::setMessageBoxPresenter({});
  // A missing or extra box ends the test here, because the loop below uses positions in shown to
  // index cases.
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].box) << i;
}

// A volume chosen by its device path is named once, not "(/dev/loop2)(/dev/loop2)".
TEST(FailureBoxes, ADevicePathIsNamedOnce) {
  zv::VolumeInfo slot;
  slot.volumeName = slot.devicePath = "/dev/loop2";
  // For these kinds loadFailureText leaves out the system's reason, which the box in the test
  // above carries on a second line.
  EXPECT_EQ(zv::loadFailureText(slot, {Kind::CannotOpenVolume, kv::OsError::of(13)}),
            "ボリュームを開けません。(/dev/loop2)");
  EXPECT_EQ(zv::loadFailureText(slot, {Kind::CannotGetGeometry, kv::OsError::because("x")}),
            "NTFS情報を取得できません(/dev/loop2)");
  // The suffix makes the names differ, so both are printed; a shared prefix is not enough to drop
  // one.
  slot.volumeName = "/img/disk.img@2";
  slot.devicePath = "/img/disk.img";
  EXPECT_EQ(zv::loadFailureText(slot, {Kind::CannotOpenVolume, kv::OsError::of(13)}),
            "ボリュームを開けません。(/img/disk.img@2)(/img/disk.img)");
}

}  // namespace
