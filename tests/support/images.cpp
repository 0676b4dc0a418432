/*
 * Extracts one member of a gzip-compressed tar archive into the test folder and returns its path,
 * remembering the answer, failures included, for the rest of the process.
 */
#include "support/images.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "support/fixtures.h"

namespace zvtest {

namespace fs = std::filesystem;

std::string sharedArchiveMember(const std::string& relativeArchive, const std::string& member) {
  static std::mutex lock;
  static std::map<std::string, std::string> done;
  std::lock_guard<std::mutex> guard(lock);
  // The line break keeps the two parts apart: "a" with "bc" and "ab" with "c" get different keys.
  const std::string key = relativeArchive + "\n" + member;
  if (auto it = done.find(key); it != done.end()) return it->second;

  const fs::path archive = fs::path(ZV_SHARED_IMAGES_DIR) / relativeArchive;
  // A folder per archive, such as ntfs.tgz.d, keeps members of the same name from different
  // archives apart.
  const fs::path dir = fs::path(ZV_TEST_TMP) / "shared" / (archive.filename().string() + ".d");
  const fs::path target = dir / member;
  std::string result;
  std::error_code ec;
  // Existence alone decides; unlike in unpackOnce(), time stamps are not compared.
  if (fs::exists(target, ec)) {
    result = target.string();
  } else if (fs::exists(archive, ec)) {
    // Unpack into a folder of our own and rename the member: processes running
    // at the same time never see a half-written image.
    const fs::path part = dir.string() + "." + std::to_string(getpid()) + ".part";
    fs::create_directories(part, ec);
    fs::create_directories(dir, ec);
    int st = 0;
    runCommand("tar --sparse -xzf " + shellQuote(archive.string()) + " -C " + shellQuote(part.string()) + " " +
                   shellQuote(member),
               &st);
    if (st == 0) {
      fs::rename(part / member, target, ec);
      // A failed rename still counts as success when the target exists by now, for instance put
      // there by another process.
      if (!ec || fs::exists(target)) result = target.string();
    }
    fs::remove_all(part, ec);
  }
  done[key] = result;
  return result;
}

}  // namespace zvtest
