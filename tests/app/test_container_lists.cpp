// The list of a disk image container is the list of the raw image it was made
// from, byte for byte, and a partitioned disk inside a container names and lists
// its partition as the raw disk does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loading/run_support.h"
#include "support/containers.h"
#include "volume/container_source.h"
#include "volume/volume_access.h"

namespace {

namespace fs = std::filesystem;
using zvtest::Format;
using zvtest::kFormats;
using zvtest::makeContainer;
using zvtest::readAll;
using zvtest::requireTools;
using zvtest::runCommand;
using zvtest::shellQuote;
using zvtest::workDir;

TEST(Containers, ListIsTheListOfTheRawImage) {
  requireTools();
  for (const std::string& fixture : zvtest::fixtureNames()) {
    const std::string raw = zvtest::fixtureImage(fixture);
    ASSERT_FALSE(raw.empty()) << fixture;
    const zvtest::RunResult expected = zvtest::runZorvik("--list " + shellQuote(raw));
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const Format& f : kFormats) {
      SCOPED_TRACE(fixture + " as " + f.name);
      const fs::path dir = workDir(fixture + "-" + f.name);
      const std::string image = makeContainer(raw, f, dir);
      ASSERT_FALSE(image.empty());
      const zvtest::RunResult got = zvtest::runZorvik("--list " + shellQuote(image));
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_TRUE(got.out == expected.out) << got.err << got.out.substr(0, 400);
      fs::remove_all(dir);
    }
  }
}

TEST(Containers, DiskBytesAndPartitionsAreTheRawDisks) {
  requireTools();
  // A disk with an MBR and basic's volume as its partition 1 at sector 2048.
  const std::string volume = zvtest::fixtureImage("basic");
  ASSERT_FALSE(volume.empty());
  const fs::path dir = workDir("partitioned");
  const std::string disk = (dir / "raw-disk").string();
  int status = -1;
  runCommand("truncate -s 10M " + shellQuote(disk) + " && echo 'start=2048, size=16384, type=7' | sfdisk -q " +
                 shellQuote(disk) + " >/dev/null 2>&1 && dd if=" + shellQuote(volume) + " of=" + shellQuote(disk) +
                 " bs=512 seek=2048 conv=notrunc status=none",
             &status);
  if (status != 0) GTEST_SKIP() << "sfdisk not available";
  std::string rawBytes = zvtest::readWholeFile(disk);
  const zvtest::RunResult expected = zvtest::runZorvik("--list " + shellQuote(disk + "@1"));
  ASSERT_EQ(expected.status, 0) << expected.err;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string image = makeContainer(disk, f, dir);
    ASSERT_FALSE(image.empty());
    kv::OsError e;
    const std::unique_ptr<zv::ByteSource> s = zv::openFileSource(image, e);
    ASSERT_TRUE(s) << e.text();
    // A VHD's disk is rounded up to whole cylinders; what lies past the raw disk is zeros.
    ASSERT_GE(s->size(), rawBytes.size());
    std::string why;
    std::string bytes = readAll(*s, why);
    ASSERT_EQ(bytes.size(), s->size()) << why;
    EXPECT_TRUE(bytes.compare(0, rawBytes.size(), rawBytes) == 0);
    EXPECT_EQ(bytes.find_first_not_of('\0', rawBytes.size()), std::string::npos);
    EXPECT_EQ(zv::expandDriveString(image), std::vector<std::string>{image + "@1"});
    const zvtest::RunResult got = zvtest::runZorvik("--list " + shellQuote(image + "@1"));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(got.out == expected.out) << got.err;
  }
}

}  // namespace
