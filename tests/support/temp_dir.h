// temp_dir.h: a fresh temporary folder for one test, removed with everything in it by the destructor.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace trovefold::testing {

class TempDir {
public:
    TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    ~TempDir();

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

/// The temporary files a durable write of `path` makes beside it ("<name>.tmp-XXXXXX"), left behind.
[[nodiscard]] std::vector<std::filesystem::path> temporariesOf(std::filesystem::path const& path);

/// While it lives, every write of a byte to any file fails (EFBIG), also for root, whom folder permissions do
/// not stop: the file size limit of the process is zero and its signal ignored.
class FailingWrites {
public:
    FailingWrites();
    FailingWrites(FailingWrites const&) = delete;
    FailingWrites& operator=(FailingWrites const&) = delete;
    ~FailingWrites();

private:
    unsigned long m_soft;
    void (*m_previous)(int);
};

/// Writes `content` to `path`, creating parent folders; fails the test on error.
void writeTextFile(std::filesystem::path const& path, std::string_view content);
/// The whole content of `path`; fails the test on error.
[[nodiscard]] std::string readTextFile(std::filesystem::path const& path);

} // namespace trovefold::testing
