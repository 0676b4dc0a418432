// Shared sample images kept in tar archives (windows-samples/ntfs.tgz): unpacked
// once into ZV_TEST_TMP with holes kept. Single compressed images (.gz, .bz2,
// .xz) are unpacked by sharedImage() in fixtures.h.
#pragma once
#include <string>

namespace zvtest {

// Path of `member` of the tar archive ZV_SHARED_IMAGES_DIR/relativeArchive after
// unpacking it (tar --sparse) into ZV_TEST_TMP; once per test process, and reused
// by later runs. Empty when the archive is missing or cannot be unpacked.
std::string sharedArchiveMember(const std::string& relativeArchive, const std::string& member);

}  // namespace zvtest
