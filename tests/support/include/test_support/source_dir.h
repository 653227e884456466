// Where a test finds its data: the source tree the test program was built from, compiled
// in, so a test runs the same from ctest, from its build folder or from anywhere else.
#pragma once

#include <string>

namespace vtest {

inline std::string source_dir() { return VELORIN_TEST_SOURCE_DIR; }

}  // namespace vtest
