/*
 * Checks the text dump of a volume's entry table: the line built for one entry, the name chosen
 * for the dump file, and the file as it lands on disk. The line tests fill small tables in memory
 * and compare whole strings, tabs included. The fixture tests need the scratch folder as current
 * directory, because the dump goes to a relative name; one lets modifyMFT write it, the other
 * calls writeResult2 directly.
 */
#include "catalogue/result2.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/catalogue_builder.h"
#include "catalogue/paths.h"
#include "support/test_files.h"

namespace {

using zvtest::TestVolume;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the body with the current directory set to a fresh scratch folder.
class Result2File : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(zvtest::testTmp()) / "result2";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Saved before the switch, so that TearDown can go back and later tests don't run inside the
    // scratch folder.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  std::filesystem::path dir_, old_;
};

TEST(Result2, LineOfAFileBelowADirectory) {
  TestVolume v(50, "C:");
  v.dir(5, u".", 5);
  v.dir(37, u"x", 5);
  v.file(42, u"a.txt", 37);
  v.withRuns(42, {{1000, 2}}, 5);
  // A run prints as start(length) and the braces hold the number of runs: {1000, 2} gives
  // 1000(2){1}.
  EXPECT_EQ(zv::result2Line(v.slot, 42), "   42: a.txt 37 -1\t\\x\tc=1000(2){1}\n");
  EXPECT_EQ(zv::result2Line(v.slot, 43), "");  // never filled
}

TEST(Result2, ExtensionsReferencesAndStreams) {
  TestVolume v(50);
  v.dir(5, u".", 5);
  v.file(30, u"名前.txt", 5);
  v[30].attrList = v.refs({{31, 0x81}, {32, 0x80, u"abc"}});
  v.stream(30, u"abc:$DATA", {{7, 1}, {9, 2}}, 3);
  v.stream(30, u"empty", {}, 0);
  v.extension(31, 30);
  v[31].runs = zv::MOVED;
  EXPECT_EQ(zv::result2Line(v.slot, 30),
            "   30: 名前.txt 5 -1\t\t\t#ref 31(81 (null))\t#ref 32(80 abc)"
            "\t◎stream: abc:$DATA 7(1)9(2){2}\t◎stream: empty \n");
  EXPECT_EQ(zv::result2Line(v.slot, 31), "   31: #base=30(null) 0 30\t\t\n");
}

TEST(Result2, LinesOfACompletedCatalogue) {
  // After the completion a directory's entry holds its path where the attribute
  // list was: the line shows no references, as when the lists were cleared.
  TestVolume v(40, "C:");
  v.dir(5, u".", 5);
  v.dir(20, u"x", 5);
  v.dir(22, u"deep", 20);
  zv::modifyMFT(v.slot, zv::LoadOptions{});
  ASSERT_NE(v[22].dirPath, nullptr);
  EXPECT_EQ(std::u16string(v[22].dirPath), u"C:\\x\\deep");
  EXPECT_EQ(zv::result2Line(v.slot, 5), "    5: . 5 -1\t\t\n");
  EXPECT_EQ(zv::result2Line(v.slot, 20), "   20: x 5 -1\t\t\n");
  // The path column is the parent's, without the volume: record 22 stores C:\x\deep but prints \x,
  // and entries directly in the root print nothing.
  EXPECT_EQ(zv::result2Line(v.slot, 22), "   22: deep 20 -1\t\\x\t\n");
}

TEST(Result2, FileNames) {
  struct Case {
    std::vector<std::string> drives;
    int32_t slot;
    const char* name;
  };
  // The prefix comes from the first drive, in its own case, even for a later slot: slot 1 of c:
  // and D: still gives c. A slot above 0 adds its number.
  const Case cases[] = {
      {{"C:"}, 0, "Cresult2.txt"},
      {{"c:", "D:"}, 1, "cresult2-1.txt"},
      {{"/dev/sdb1"}, 0, "result2.txt"},
      {{"/dev/sdb1", "C:"}, 3, "result2-3.txt"},
      {{}, 0, "result2.txt"},
  };
  for (const Case& c : cases) {
    zv::LoadOptions o;
    o.drives = c.drives;
    EXPECT_EQ(zv::result2FileName(o, c.slot), c.name);
  }
}

TEST_F(Result2File, DumpAfterLinkingOnePerVolume) {
  zv::LoadOptions options;
  options.writeResult2 = true;
  options.drives = {"/dev/a", "/dev/b"};
  for (int32_t slot : {0, 1}) {
    TestVolume v(40);
    v.slot.slotIndex = slot;
    v.dir(5, u".", 5);
    v.file(20, slot ? u"b.bin" : u"a.bin", 5);
    v[20].attrList = v.refs({{21, 0x80}});
    v.extension(21, 20);
    v.withRuns(21, {{100, 4}, {104, 2}}, 10);
    // The dump is written between linking and cleanup: record 21 still prints base 20 and record
    // 20 its reference, both of which modifyMFT clears before it returns.
    zv::modifyMFT(v.slot, options);
  }
  const std::string a = readFile(dir_ / "result2.txt");
  const std::string b = readFile(dir_ / "result2-1.txt");
  // Joined, coalesced, the moved extension shows no runs and the gathered mark.
  EXPECT_EQ(a,
            "    5: . 5 -1\t\t\n"
            "   20: a.bin 5 -1\t\tc=100(6){1}\t#ref 21(81 (null))\n"
            "   21: #base=20(null) 0 20\t\t\n");
  // readFile returns an empty string for a missing file, so the absence check below proves
  // something only together with this one.
  EXPECT_NE(b.find("   20: b.bin 5 -1\t"), std::string::npos);
  EXPECT_EQ(b.find("a.bin"), std::string::npos);
}

TEST_F(Result2File, NeverFollowsALinkPlantedAtTheName) {
  const auto victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, dir_ / "result2.txt");
  TestVolume v(10);
  v.dir(5, u".", 5);
  zv::LoadOptions options;
  // With no drives the name is result2.txt, which is the link itself.
  EXPECT_FALSE(zv::writeResult2(v.slot, options));
  EXPECT_EQ(readFile(victim), "keep");
}

}  // namespace
