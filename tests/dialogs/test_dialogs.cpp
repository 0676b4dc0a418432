// The options and version dialogs' procedures, without a display.
#include <gtest/gtest.h>

#include "dialogs/dialog_ids.h"
#include "dialogs/options_dialog.h"
#include "dialogs/version_dialog.h"
#include "kvlib/messages.h"
#include "app/zv_messages.h"
#include "support/fake_dialog.h"
#include "support/test_files.h"

#include <algorithm>
#include <fstream>

namespace zv {
namespace {

TEST(VersionDialog, MemoryLineInWholeMebibytes) {
  // Sizes are cut down, not rounded: 1572864 bytes are 1.5 MiB and show as 1MB, and one byte less
  // than a MiB shows as 0MB.
  EXPECT_EQ(versionMemoryText(1572864, 10 << 20), "使用量 1MB  ピーク時 10MB");
  EXPECT_EQ(versionMemoryText(0, (1ull << 20) - 1), "使用量 0MB  ピーク時 0MB");

  zvtest::FakeDialog d;
  ASSERT_TRUE(VersionDlgProc(d, {kvui::EventKind::Init}));
  EXPECT_EQ(d.text(IDDS_VERSION), "Zorvik α0.1");
  EXPECT_NE(d.text(IDDS_VERSIONMEMORY).find("ピーク時"), std::string::npos);
  EXPECT_FALSE(VersionDlgProc(d, {kvui::EventKind::Command, kvui::kIdOk}));  // the library closes it
}

// The web link is the configured page, or no button at all: never a placeholder.
TEST(VersionDialog, WebLinkOnlyForAConfiguredPage) {
  for (const std::string page : {"", "https://example.org/zorvik"}) {
    SCOPED_TRACE(page);
    const kvui::DialogDesc desc = versionDialogDesc(page);
    const bool hasButton = std::any_of(desc.controls.begin(), desc.controls.end(),
                                       [](const kvui::ControlDesc& c) { return c.id == kvui::IDDB_BUTTON1; });
    EXPECT_EQ(hasButton, !page.empty());
    zvtest::FakeDialog d;
    // The command is sent even when the dialog has no such button, so the procedure itself must
    // open nothing for an empty page.
    desc.proc(d, {kvui::EventKind::Command, kvui::IDDB_BUTTON1});
    EXPECT_EQ(d.urlsOpened, page.empty() ? std::vector<std::string>{} : std::vector<std::string>{page});
  }
}

TEST(VersionDialog, RedefinedMessageKeepsItsArguments) {
  const std::string path = zvtest::testTmp() + "/version-msg.txt";
  // The arguments go by number, not by place: %1 is the current use and %2 the peak, so 3 and 7
  // MiB come out with the 7 first. The temporary stream closes at the end of this statement, so
  // the file is complete before it is loaded.
  std::ofstream(path) << "ZV_VersionMemory=peak %2 MiB, now %1 MiB\n";
  kv::loadMessageTable(kMessageIds, &path, 1);
  EXPECT_EQ(versionMemoryText(3 << 20, 7 << 20), "peak 7 MiB, now 3 MiB");
  // The table is shared by the whole process; left loaded, it would change the text other tests
  // expect.
  kv::freeMessageTable();
}

TEST(OptionsDialog, ResultIsTheConfirmation) {
  zvtest::FakeDialog d;
  for (int answer : {0, 1}) {
    // Stands in for the user: the modal dialog returns 0 for Cancel or 1 for OK, and only 1 may
    // make Option true.
    d.modalAnswer = [answer](const kvui::DialogDesc&) { return answer; };
    EXPECT_EQ(Option(d), answer == 1);
  }
  // The boxes carry the IDs the settings table binds.
  std::vector<int> ids;
  for (const auto& c : optionDialogDesc().controls)
    if (c.kind == kvui::ControlKind::CheckBox) ids.push_back(c.id);
  // The comparison covers order as well as content, so adding, removing or moving a check box in
  // the dialog means changing this list too.
  EXPECT_EQ(ids, (std::vector<int>{IDDT_MFTExcludeSys, IDDT_MFTExcludeSysStream, IDDT_MFTExcludeStream,
                                   IDDT_MFTISearchNotSort, IDDT_MFTSizeUnits, IDDT_MFTShowDeleted}));
}

}  // namespace
}  // namespace zv
