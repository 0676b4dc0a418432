// Small file helpers of the tests.
#pragma once
#include <string>

namespace zvtest {

std::string readWholeFile(const std::string& path);

// The running test's own scratch folder, ZV_TEST_TMP/scratch/<Suite>.<Test>
// (<Suite> alone outside a test, as in a suite's set-up), created on first use
// and emptied once per process, so that tests running at the same time in
// separate processes never share a file and a run never sees a file of an
// earlier run. Unpacked fixture images are shared instead (fixtures.h).
std::string testTmp();

}  // namespace zvtest
