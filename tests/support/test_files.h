// Small file helpers of the tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zvtest {

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The tests' scratch folder, created on first use.
inline std::string testTmp() {
  std::filesystem::create_directories(ZV_TEST_TMP);
  return ZV_TEST_TMP;
}

}  // namespace zvtest
