// source_dir.h: where the project's own files are, for tests that run its scripts or read its web files.
#pragma once

#include <filesystem>

namespace trovefold::testing {

/// The project's source folder. Only source_dir.cpp is compiled with its absolute path, so every other test object
/// stays the same in every clone and the compiler cache serves them all.
[[nodiscard]] std::filesystem::path sourceDir();

} // namespace trovefold::testing
