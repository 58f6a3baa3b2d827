// source_dir.cpp: the one test object that carries the source folder's absolute path.
#include "tests/support/source_dir.h"

namespace trovefold::testing {

std::filesystem::path sourceDir() { return TROVEFOLD_SOURCE_DIR; }

} // namespace trovefold::testing
